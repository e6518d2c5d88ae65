// A second process for the event tests, holding a named event through the kernel layer only.
//   kernel_event_holder NAME hold   creates the event, prints "ready <GetLastError()>", then
//                                   holds it until killed
//   kernel_event_holder NAME set    the same, but sets the event before reporting ready
//   kernel_event_holder NAME wait   opens the event, prints "ready", and waits up to 10 s for a
//                                   set: exits 0 when released, 3 on time-out, 4 on a failure

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel.h"

int main(int argc, char **argv) {
    if (argc != 3)
        return 2;
    std::string narrow = argv[1];
    std::wstring name(narrow.begin(), narrow.end());
    const char *mode = argv[2];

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
