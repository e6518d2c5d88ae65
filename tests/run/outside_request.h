#pragma once
// What another program does to ask for a pulse, as thrumlet-rumble does: open "VIB_EVENT" by
// name, set it, close it.

#include "platform/kernel.h"

// False when no run holds the event.
inline bool SetEventFromOutside() {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT");
    if (!event)
        return false;
    SetEvent(event);
    CloseHandle(event);
    return true;
}
