#pragma once
// The controller service: four user slots, each empty or holding one controller, with the
// state, capabilities and vibration calls the gamepad code needs. Results are Win32 error codes:
// ERROR_SUCCESS, or ERROR_DEVICE_NOT_CONNECTED for an empty slot.

#ifdef _WIN32
#include "platform/xinput_win32.h"
#else

#include "platform/kernel.h"

inline constexpr DWORD XUSER_MAX_COUNT = 4;
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;

inline constexpr DWORD XINPUT_FLAG_GAMEPAD = 0x00000001;
inline constexpr BYTE XINPUT_DEVTYPE_GAMEPAD = 0x01;
inline constexpr BYTE XINPUT_DEVSUBTYPE_UNKNOWN = 0x00;
inline constexpr BYTE XINPUT_DEVSUBTYPE_GAMEPAD = 0x01;
inline constexpr BYTE XINPUT_DEVSUBTYPE_WHEEL = 0x02;
inline constexpr BYTE XINPUT_DEVSUBTYPE_ARCADE_STICK = 0x03;
inline constexpr BYTE XINPUT_DEVSUBTYPE_FLIGHT_STICK = 0x04;
inline constexpr BYTE XINPUT_DEVSUBTYPE_DANCE_PAD = 0x05;
inline constexpr BYTE XINPUT_DEVSUBTYPE_GUITAR = 0x06;
inline constexpr BYTE XINPUT_DEVSUBTYPE_DRUM_KIT = 0x08;
inline constexpr BYTE XINPUT_DEVSUBTYPE_ARCADE_PAD = 0x13;

struct XINPUT_GAMEPAD {
    WORD wButtons;
    BYTE bLeftTrigger;
    BYTE bRightTrigger;
    int16_t sThumbLX;
    int16_t sThumbLY;
    int16_t sThumbRX;
    int16_t sThumbRY;
};

struct XINPUT_STATE {
    DWORD dwPacketNumber;
    XINPUT_GAMEPAD Gamepad;
};

// Left is the low-frequency (strong) motor, right the high-frequency one.
struct XINPUT_VIBRATION {
    WORD wLeftMotorSpeed;
    WORD wRightMotorSpeed;
};

struct XINPUT_CAPABILITIES {
    BYTE Type;
    BYTE SubType;
    WORD Flags;
    XINPUT_GAMEPAD Gamepad;
    XINPUT_VIBRATION Vibration;
};

DWORD XInputGetState(DWORD userIndex, XINPUT_STATE *state);
DWORD XInputGetCapabilities(DWORD userIndex, DWORD flags, XINPUT_CAPABILITIES *capabilities);
DWORD XInputSetState(DWORD userIndex, XINPUT_VIBRATION *vibration);

// The seam behind the three calls above. Each member has the contract of the call it serves and
// may be called from several threads at once. The default is chosen in platform/backends.cpp.
struct XInputBackend {
    DWORD (*GetState)(DWORD userIndex, XINPUT_STATE *state);
    DWORD (*GetCapabilities)(DWORD userIndex, DWORD flags, XINPUT_CAPABILITIES *capabilities);
    DWORD (*SetState)(DWORD userIndex, XINPUT_VIBRATION *vibration);
};

// Routes the calls to backend (nullptr restores the default); returns the one in use before.
const XInputBackend *SetXInputBackend(const XInputBackend *backend);
#endif
