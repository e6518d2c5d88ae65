// Asks a running Thrumlet for one pulse by setting its "VIB_EVENT", so that a game script or a
// hotkey can make the gamepad rumble.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "named_event_fault.h"
#include "platform/kernel.h"
#include "platform/kernel_named_event_posix.h"
#include "shown_name.h"
#include "tool_options.h"

namespace {

constexpr char kUsage[] =
    "Usage: thrumlet-rumble [--help] [--version]\n"
    "\n"
    "Asks a running Thrumlet for one rumble pulse: while Thrumlet is on, the\n"
    "first connected gamepad rumbles for 100 ms.\n"
    "\n"
    "Thrumlet's request event lives in $XDG_RUNTIME_DIR, or, when that is unset\n"
    "or not a folder of this user's alone, in ${TMPDIR:-/tmp}/thrumlet-<uid>;\n"
    "a message that nothing was sent names the folder looked in.\n"
    "\n"
    "Exits 0 when the request was passed on, 1 when Thrumlet is not on or\n"
    "cannot be reached, 2 on a wrong argument.\n";

constexpr char kNothingSent[] = "; nothing was sent\n";

// Why the events are looked for in the fallback folder, empty when they are not.
std::string FallbackReason(const NamedEventFolder &folder) {
    const std::string since = "; that is the fallback folder, since XDG_RUNTIME_DIR ";
    switch (folder.runtime) {
    case RuntimeDirectoryUse::kUsed:
        return "";
    case RuntimeDirectoryUse::kUnset:
        return since + "is unset";
    case RuntimeDirectoryUse::kNotAbsolute:
        return folder.runtimeValue.empty()
                   ? since + "is empty"
                   : since + QuotedName(folder.runtimeValue) + " is not an absolute path";
    case RuntimeDirectoryUse::kRefused:
        return since + ShownName(folder.runtimeValue) + " " + NamedEventFaultText(folder.refusal);
    }
    return "";
}

// The one line a failure gets: what happened, and for the fallback folder why it was used.
int Complain(const std::string &message, const NamedEventFolder &folder = FindNamedEventFolder()) {
    std::fprintf(stderr, "thrumlet-rumble: %s%s%s", message.c_str(), FallbackReason(folder).c_str(),
                 kNothingSent);
    return 1;
}

// Says which check the event's folder or file failed: the path first, then what is wrong.
int ComplainAbout(const NamedEventFailure &failure) {
    if (failure.fault == NamedEventFault::kNone)
        return Complain("cannot open Thrumlet's rumble request event");
    return Complain(NamedEventFaultClause(failure));
}

} // namespace

int main(int argc, char **argv) {
    const ToolCommand command{"thrumlet-rumble", kUsage, {}, 0};
    std::vector<std::string> operands;
    if (std::optional<int> status = ReadToolArguments(command, argc, argv, operands))
        return *status;

    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT");
    if (!event) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND: {
            const NamedEventFolder folder = FindNamedEventFolder();
            return Complain("Thrumlet is not running (or not switched on), so nobody is listening "
                            "for a rumble request in " +
                                ShownName(folder.path),
                            folder);
        }
        case ERROR_NOT_ENOUGH_MEMORY:
            return Complain("out of memory");
        default:
            return ComplainAbout(LastNamedEventFailure());
        }
    }
    BOOL sent = SetEvent(event);
    CloseHandle(event);
    if (!sent)
        return Complain("cannot set Thrumlet's rumble request event");
    return 0;
}
