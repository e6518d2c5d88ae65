// A second process for the event tests, holding a named event through the kernel layer only.
//   kernel_event_holder NAME hold   creates the event, prints "ready <GetLastError()>", then
//                                   holds it until killed
//   kernel_event_holder NAME set    the same, but sets the event before reporting ready
//   kernel_event_holder NAME wait   opens the event, prints "ready", and waits up to 10 s for a
//                                   set: exits 0 when released, 3 on time-out, 4 on a failure
//   kernel_event_holder NAME create-marked, open-marked
//                                   stops itself (SIGSTOP) before and after creating or opening
//                                   the event, for a tracer that kills it in between; exits 4
//                                   when the creation or the opening fails
//   kernel_event_holder NAME churn  prints "ready", then creates the event, opens it, closes both
//                                   and removes the file, again and again until killed
//   kernel_event_holder NAME set-killed-at-wake
//                                   opens the event, prints "ready", and sets it, killed by a
//                                   seccomp filter at the set's call that wakes the waiters (as
//                                   a crash or the out-of-memory killer could at any moment);
//                                   exits 4 when it could not be set up, 5 when it outlived the set
// A third argument, the name of an UnnamedFileRefusal, makes the process create the event's file
// as where unnamed files are refused.

#include <linux/futex.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checks/seccomp_filters.h"
#include "platform/kernel.h"
#include "unnamed_file_refusal.h"

namespace {

// Between the marks the process makes no system call but the join's own.
int Marked(const std::wstring &name, bool create) {
    raise(SIGSTOP);
    HANDLE event = create ? CreateEventW(nullptr, FALSE, FALSE, name.c_str())
                          : OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (!event)
        return 4;
    raise(SIGSTOP);
    for (;;)
        pause();
}

int Churn(const std::wstring &name, const std::string &path) {
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        HANDLE created = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
        HANDLE opened = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
        if (!created || !opened)
            return 4;
        CloseHandle(opened);
        CloseHandle(created);
        unlink(path.c_str());
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4)
        return 2;
    std::string narrow = argv[1];
    std::wstring name(narrow.begin(), narrow.end());
    const char *mode = argv[2];
    if (argc == 4) {
        auto refusal = UnnamedFileRefusalNamed(argv[3]);
        if (!refusal || !RefuseUnnamedFiles(*refusal))
            return 2;
    }

    if (std::strcmp(mode, "create-marked") == 0 || std::strcmp(mode, "open-marked") == 0)
        return Marked(name, mode[0] == 'c');
    if (std::strcmp(mode, "churn") == 0) {
        const char *runtime = getenv("XDG_RUNTIME_DIR");
        return Churn(name, std::string(runtime ? runtime : "") + "/thrumlet-event-" + narrow);
    }
    if (std::strcmp(mode, "set-killed-at-wake") == 0) {
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
        if (!event)
            return 4;
        std::printf("ready\n");
        std::fflush(stdout);
        // Killed at the next futex call that wakes the sleepers of a word shared between
        // processes: the named event's wake.
        if (FilterFutexCalls(FUTEX_WAKE, true, SECCOMP_RET_KILL_PROCESS) != 0 ||
            FilterFutexCalls(FUTEX_WAKE_OP, true, SECCOMP_RET_KILL_PROCESS) != 0)
            return 4;
        SetEvent(event);
        return 5;
    }
    if (std::strcmp(mode, "wait") == 0) {
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
        if (!event)
            return 4;
        std::printf("ready\n");
        std::fflush(stdout);
        DWORD result = WaitForSingleObject(event, 10000);
        return result == WAIT_OBJECT_0 ? 0 : result == WAIT_TIMEOUT ? 3 : 4;
    }

    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    if (!event)
        return 4;
    DWORD created = GetLastError();
    if (std::strcmp(mode, "set") == 0 && !SetEvent(event))
        return 4;
    std::printf("ready %u\n", static_cast<unsigned>(created));
    std::fflush(stdout);
    for (;;)
        pause();
}
