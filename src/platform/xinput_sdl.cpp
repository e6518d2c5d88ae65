#include "platform/backends.h"

namespace {
DWORD GetState(DWORD, XINPUT_STATE *) {
    return ERROR_DEVICE_NOT_CONNECTED;
}
DWORD GetCapabilities(DWORD, DWORD, XINPUT_CAPABILITIES *) {
    return ERROR_DEVICE_NOT_CONNECTED;
}
DWORD SetState(DWORD, XINPUT_VIBRATION *) {
    return ERROR_DEVICE_NOT_CONNECTED;
}
} // namespace

const XInputBackend kSdlXInputBackend = {GetState, GetCapabilities, SetState};
