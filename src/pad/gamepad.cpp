#include "pad/gamepad.h"

#include "platform/xinput.h"
#include "run/run_state.h"

int32_t FindGamepadSlot() {
    for (DWORD slot = 0; slot < XUSER_MAX_COUNT; ++slot) {
        XINPUT_STATE state{};
        if (XInputGetState(slot, &state) != ERROR_SUCCESS)
            continue;
        XINPUT_CAPABILITIES capabilities{};
        if (XInputGetCapabilities(slot, XINPUT_FLAG_GAMEPAD, &capabilities) != ERROR_SUCCESS)
            continue;
        if (capabilities.Type == XINPUT_DEVTYPE_GAMEPAD &&
            capabilities.SubType == XINPUT_DEVSUBTYPE_GAMEPAD)
            return int32_t(slot);
    }
    return NO_PAD;
}

void SetPadVibration(WORD strength) {
    TrySetPadVibration(strength);
}

DWORD TrySetPadVibration(WORD strength) {
    // Both workers call this at once: padSlot is read once into slot, so that a NO_PAD stored by
    // the other worker meanwhile is never used as a slot number.
    int32_t slot = g_runState.padSlot;
    if (slot == NO_PAD) {
        slot = FindGamepadSlot();
        g_runState.padSlot = slot;
        if (slot == NO_PAD)
            return ERROR_DEVICE_NOT_CONNECTED;
    }
    XINPUT_STATE state{};
    const DWORD result = XInputGetState(DWORD(slot), &state);
    if (result == ERROR_SUCCESS) {
        XINPUT_VIBRATION vibration{strength, strength};
        return XInputSetState(DWORD(slot), &vibration); // a refused command changes nothing here
    }
    if (result == ERROR_DEVICE_NOT_CONNECTED)
        g_runState.padSlot = NO_PAD; // the next call searches again
    return result;
}
