/*
 * Forwards each controller call to the backend the seam holds at that moment, so a swap takes
 * effect from the next call on.
 */
#include "platform/xinput.h"

#include "platform/backends.h"
#include "platform/seam.h"

namespace {
// Takes the function that finds the default, not its result, so the seam can be initialized at
// compile time.
Seam<XInputBackend> seam{DefaultXInputBackend};
}

DWORD XInputGetState(DWORD userIndex, XINPUT_STATE *state) {
    return seam.Current().GetState(userIndex, state);
}

DWORD XInputGetCapabilities(DWORD userIndex, DWORD flags, XINPUT_CAPABILITIES *capabilities) {
    return seam.Current().GetCapabilities(userIndex, flags, capabilities);
}

DWORD XInputSetState(DWORD userIndex, XINPUT_VIBRATION *vibration) {
    return seam.Current().SetState(userIndex, vibration);
}

const XInputBackend *SetXInputBackend(const XInputBackend *backend) {
    return seam.Install(backend);
}
