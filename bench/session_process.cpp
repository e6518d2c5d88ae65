/*
 * Splits a benchmark session between a child process that does the run and a parent that steers it
 * by lines of text. The child toggles one dialog to start, waits for its input to close, then
 * toggles the same dialog to stop. Taking rumbles empties the pad's record, so the reported count
 * sums every take, including one after the stop.
 */
#include "session_process.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/resource.h"
#include "real_parts/virtual_pad.h"
#include "run/run_controller.h"

BOOL ButtonDialog::SetItemText(int id, const wchar_t *text) {
    if (id != IDC_START_STOP)
        return FALSE;
    std::lock_guard lock(mutex_);
    buttonText_ = text;
    return TRUE;
}

std::wstring ButtonDialog::ButtonText() const {
    std::lock_guard lock(mutex_);
    return buttonText_;
}

namespace {

size_t CountOns(const std::vector<VirtualPad::Rumble> &rumbles) {
    size_t ons = 0;
    for (const VirtualPad::Rumble &rumble : rumbles)
        ons += rumble.low != 0 ? 1 : 0;
    return ons;
}

// Blocks until standard input ends, emptying the pad's record every second so that a session of
// many minutes keeps no growing record of its own in the memory being measured.
size_t WaitForEndOfInput(VirtualPad &pad) {
    size_t ons = 0;
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, 1000);
        ons += CountOns(pad.TakeRumbles());
        // An interrupted poll gives -1, which also skips the read below, so the loop simply polls
        // again.
        if (ready < 0 && errno != EINTR)
            return ons;
        char buffer[64];
        // Bytes that arrive are thrown away; end of input or a read error ends the wait.
        if (ready > 0 && read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            return ons;
    }
}

int RunSession() {
    VirtualPad pad;
    if (!pad.Attached())
        return 1;
    ButtonDialog dialog;
    ToggleRun(&dialog);
    std::printf("ready\n");
    // Output to a pipe is fully buffered, so unflushed the line could stay here while the parent
    // waits.
    std::fflush(stdout);
    size_t ons = WaitForEndOfInput(pad);
    ToggleRun(&dialog);
    ons += CountOns(pad.TakeRumbles());
    std::printf("pulses %zu\n", ons);
    std::fflush(stdout);
    return 0;
}

} // namespace

void ServeSessionIfAsked(int argc, char **argv) {
    bool asked = false;
    for (int i = 1; i < argc; ++i)
        asked = asked || std::strcmp(argv[i], kSessionFlag) == 0;
    if (asked)
        std::exit(RunSession());
}

bool SessionReady(MeasuredProcess &session, std::chrono::milliseconds within) {
    return session.Started() && session.ReadLine(within) == "ready";
}

std::optional<long> EndSession(MeasuredProcess &session, std::chrono::milliseconds within) {
    session.CloseInput();
    const std::optional<std::string> last = session.ReadLine(within);
    if (!last || last->rfind("pulses ", 0) != 0)
        return std::nullopt;
    // Skips the 7 characters of the prefix: "pulses 42" gives 42.
    return std::strtol(last->c_str() + 7, nullptr, 10);
}
