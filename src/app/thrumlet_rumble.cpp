// Asks a running Thrumlet for one pulse by setting its "VIB_EVENT", so that a game script or a
// hotkey can make the gamepad rumble.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/kernel.h"
#include "platform/kernel_named_event_posix.h"

namespace {

constexpr char kUsage[] =
    "Usage: thrumlet-rumble [--help]\n"
    "\n"
    "Asks a running Thrumlet for one rumble pulse: while Thrumlet is on, the\n"
    "first connected gamepad rumbles for 100 ms.\n"
    "\n"
    "Exits 0 when the request was passed on, 1 when Thrumlet is not on or\n"
    "cannot be reached, 2 on a wrong argument.\n";

constexpr char kNothingSent[] = "; nothing was sent\n";

// Paths come from the environment and arguments from anywhere, so either may hold anything:
// control characters are shown escaped, so that they reach the terminal as text.
void PrintEscaped(const char *text) {
    for (const char *c = text; *c; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7f || byte == '\\')
            std::fprintf(stderr, "\\x%02x", byte);
        else
            std::fputc(byte, stderr);
    }
}

const char *KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

// Says which check the event's folder or file failed: the path first, then what is wrong.
void ExplainFault(const NamedEventFailure &failure) {
    const struct stat &status = failure.status;
    const bool aboutFolder = failure.fault >= NamedEventFault::kFolderUnusable &&
                             failure.fault <= NamedEventFault::kFolderOpen;
    std::fputs(aboutFolder ? "thrumlet-rumble: the folder " : "thrumlet-rumble: ", stderr);
    PrintEscaped(failure.path);
    switch (failure.fault) {
    case NamedEventFault::kFolderUnusable:
    case NamedEventFault::kFileUnusable:
        std::fprintf(stderr, " cannot be used: %s", std::strerror(failure.error));
        break;
    case NamedEventFault::kFolderLink:
    case NamedEventFault::kFileLink:
        std::fputs(" is a symbolic link, which is not followed", stderr);
        break;
    case NamedEventFault::kFolderNotFolder:
        std::fputs(" is not a folder", stderr);
        break;
    case NamedEventFault::kFolderForeign:
    case NamedEventFault::kFileForeign:
        std::fprintf(stderr, " belongs to another user (uid %u)",
                     static_cast<unsigned>(status.st_uid));
        break;
    case NamedEventFault::kFolderOpen:
        std::fprintf(stderr, " is open to other users (mode %04o); it must be yours alone",
                     static_cast<unsigned>(status.st_mode & 07777));
        break;
    case NamedEventFault::kFileNotRegular:
        std::fprintf(stderr, " is %s, not the event's file", KindOf(status.st_mode));
        break;
    case NamedEventFault::kFileWrongSize:
        std::fprintf(stderr, " is %lld bytes long, not the event's 4",
                     static_cast<long long>(status.st_size));
        break;
    case NamedEventFault::kFileLinks:
        std::fprintf(stderr, " has %llu names (hard links), where the event's file has one",
                     static_cast<unsigned long long>(status.st_nlink));
        break;
    case NamedEventFault::kFileUndecided:
        std::fprintf(stderr, " was kept locked by another process for over %lld ms",
                     static_cast<long long>(kNamedEventDecisionWait.count()));
        break;
    case NamedEventFault::kNone:
        break;
    }
    std::fputs(kNothingSent, stderr);
}

int Complain(const char *message) {
    std::fprintf(stderr, "thrumlet-rumble: %s%s", message, kNothingSent);
    return 1;
}

int ComplainAbout(const NamedEventFailure &failure) {
    if (failure.fault == NamedEventFault::kNone)
        return Complain("cannot open Thrumlet's rumble request event");
    ExplainFault(failure);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 1) {
        std::fputs("thrumlet-rumble: unknown argument '", stderr);
        PrintEscaped(argv[1]);
        std::fprintf(stderr, "'\n\n%s", kUsage);
        return 2;
    }

    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT");
    if (!event) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
            return Complain("Thrumlet is not running (or not switched on), so nobody is listening "
                            "for a rumble request");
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
