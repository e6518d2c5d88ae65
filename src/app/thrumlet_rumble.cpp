// Asks a running Thrumlet for one pulse by setting its "VIB_EVENT", so that a game script or a
// hotkey can make the gamepad rumble.

#include <cstdio>
#include <cstring>

#include "platform/kernel.h"

namespace {

constexpr char kUsage[] =
    "Usage: thrumlet-rumble [--help]\n"
    "\n"
    "Asks a running Thrumlet for one rumble pulse: while Thrumlet is on, the\n"
    "first connected gamepad rumbles for 100 ms.\n"
    "\n"
    "Exits 0 when the request was passed on, 1 when Thrumlet is not on or\n"
    "cannot be reached, 2 on a wrong argument.\n";

// Returns the exit status 1, so a caller can give the reason and leave main in one statement.
int Complain(const char *message) {
    std::fprintf(stderr, "thrumlet-rumble: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    // Help counts only as the sole argument: with a second one argc is 3, and the next check
    // reports --help itself as unknown and exits with 2.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 1) {
        std::fprintf(stderr, "thrumlet-rumble: unknown argument '%s'\n\n%s", argv[1], kUsage);
        return 2;
    }

    // Opens the event without ever creating it, so a missing one shows that no run is there to
    // answer. EVENT_MODIFY_STATE is the only right SetEvent needs.
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT");
    if (!event) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return Complain("Thrumlet is not running (or not switched on), so nobody is listening "
                            "for a rumble request");
        if (GetLastError() == ERROR_ACCESS_DENIED)
            return Complain("the rumble request event is not safe to use (it is a link, not a "
                            "regular file, the wrong size or another user's); nothing was sent");
        return Complain("cannot open Thrumlet's rumble request event; nothing was sent");
    }
    // The result is kept until the handle is closed, so the failure path releases the handle too.
    BOOL sent = SetEvent(event);
    CloseHandle(event);
    if (!sent)
        return Complain("cannot set Thrumlet's rumble request event; nothing was sent");
    return 0;
}
