// The controller service over SDL's joystick and game controller API, so that every controller
// SDL knows can be vibrated. Every joystick SDL sees takes one of four user slots: a device that
// arrives takes the lowest free slot and keeps it until it is removed. There is no event loop:
// each call first refreshes SDL's device list, which also ends expired rumble, and then brings
// the slots up to date. The slot table is guarded by SDL's own joystick lock, held across every
// call so that device indices stay valid while they are used.

#include <SDL.h>

#include <cstdio>

#include "platform/backends.h"
#include "platform/xinput_sdl.h"

namespace {

// A non-zero command ends by itself after this long, so that a motor whose "off" never comes
// (a hung caller) stops at the next call that refreshes SDL; ten times the longest pulse.
constexpr Uint32 kRumbleSafetyCapMs = 1000;

// Win32's "a device attached to the system is not functioning": the device refused the command.
constexpr DWORD ERROR_GEN_FAILURE = 31;

struct Slot {
    SDL_Joystick *joystick = nullptr;         // null while the slot is free
    SDL_GameController *controller = nullptr; // set when SDL maps the device as a gamepad
    SDL_JoystickID id = -1;
};

Slot slots[XUSER_MAX_COUNT];

// SDL keeps data per thread (its last error message) and frees it only for threads it started
// itself. The workers that call here are started anew for every run, so each calling thread
// frees its own when it ends.
struct SdlThreadData {
    ~SdlThreadData() { SDL_TLSCleanup(); }
};
thread_local SdlThreadData sdlThreadData;

bool SdlReadyOnThisThread() {
    static_cast<void>(&sdlThreadData); // registers the clean-up for this thread
    return StartSdlControllers();
}

void Release(Slot &slot) {
    if (slot.controller)
        SDL_GameControllerClose(slot.controller);
    else
        SDL_JoystickClose(slot.joystick);
    slot = Slot{};
}

bool Seated(SDL_JoystickID id) {
    for (const Slot &slot : slots)
        if (slot.joystick && slot.id == id)
            return true;
    return false;
}

Slot *LowestFreeSlot() {
    for (Slot &slot : slots)
        if (!slot.joystick)
            return &slot;
    return nullptr;
}

void Seat(int deviceIndex, Slot &slot) {
    if (SDL_IsGameController(deviceIndex)) {
        slot.controller = SDL_GameControllerOpen(deviceIndex);
        slot.joystick = slot.controller ? SDL_GameControllerGetJoystick(slot.controller) : nullptr;
    } else {
        slot.joystick = SDL_JoystickOpen(deviceIndex);
    }
    if (slot.joystick)
        slot.id = SDL_JoystickInstanceID(slot.joystick);
    else
        slot = Slot{};
}

// Caller holds the joystick lock.
void RefreshSlots() {
    SDL_JoystickUpdate();
    // Removals first, so that a device arriving in the same refresh can take a freed slot.
    for (Slot &slot : slots)
        if (slot.joystick && !SDL_JoystickGetAttached(slot.joystick))
            Release(slot);
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        Slot *free = LowestFreeSlot();
        if (!free)
            return; // the rest wait until a slot is freed
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        if (id >= 0 && !Seated(id))
            Seat(index, *free);
    }
}

// Refreshes the slots and answers use(slot) for the device in userIndex (a valid slot number),
// or ERROR_DEVICE_NOT_CONNECTED when that slot is empty; all under SDL's joystick lock.
template <typename Use> DWORD WithDevice(DWORD userIndex, Use use) {
    if (!SdlReadyOnThisThread())
        return ERROR_DEVICE_NOT_CONNECTED;
    SDL_LockJoysticks();
    RefreshSlots();
    const Slot &slot = slots[userIndex];
    const DWORD result = slot.joystick ? use(slot) : ERROR_DEVICE_NOT_CONNECTED;
    SDL_UnlockJoysticks();
    return result;
}

BYTE SubTypeOf(SDL_Joystick *joystick) {
    switch (SDL_JoystickGetType(joystick)) {
    case SDL_JOYSTICK_TYPE_GAMECONTROLLER:
        return XINPUT_DEVSUBTYPE_GAMEPAD;
    case SDL_JOYSTICK_TYPE_WHEEL:
        return XINPUT_DEVSUBTYPE_WHEEL;
    case SDL_JOYSTICK_TYPE_ARCADE_STICK:
        return XINPUT_DEVSUBTYPE_ARCADE_STICK;
    case SDL_JOYSTICK_TYPE_FLIGHT_STICK:
        return XINPUT_DEVSUBTYPE_FLIGHT_STICK;
    case SDL_JOYSTICK_TYPE_DANCE_PAD:
        return XINPUT_DEVSUBTYPE_DANCE_PAD;
    case SDL_JOYSTICK_TYPE_GUITAR:
        return XINPUT_DEVSUBTYPE_GUITAR;
    case SDL_JOYSTICK_TYPE_DRUM_KIT:
        return XINPUT_DEVSUBTYPE_DRUM_KIT;
    case SDL_JOYSTICK_TYPE_ARCADE_PAD:
        return XINPUT_DEVSUBTYPE_ARCADE_PAD;
    default:
        return XINPUT_DEVSUBTYPE_UNKNOWN;
    }
}

// The state's contents are not read by anyone here; a connected slot reports a neutral pad.
DWORD GetState(DWORD userIndex, XINPUT_STATE *state) {
    if (userIndex >= XUSER_MAX_COUNT || !state)
        return ERROR_INVALID_PARAMETER;
    return WithDevice(userIndex, [&](const Slot &) {
        *state = XINPUT_STATE{};
        return ERROR_SUCCESS;
    });
}

// Every device answers, whatever the flags: the caller tells gamepads apart by SubType. As on
// Windows, a motor the device has shows as a non-zero vibration resolution, here always full.
DWORD GetCapabilities(DWORD userIndex, DWORD flags, XINPUT_CAPABILITIES *capabilities) {
    if (userIndex >= XUSER_MAX_COUNT || !capabilities || (flags & ~XINPUT_FLAG_GAMEPAD))
        return ERROR_INVALID_PARAMETER;
    return WithDevice(userIndex, [&](const Slot &slot) {
        *capabilities = XINPUT_CAPABILITIES{};
        capabilities->Type = XINPUT_DEVTYPE_GAMEPAD;
        capabilities->SubType = SubTypeOf(slot.joystick);
        if (SDL_JoystickHasRumble(slot.joystick))
            capabilities->Vibration = XINPUT_VIBRATION{65535, 65535};
        return ERROR_SUCCESS;
    });
}

DWORD SetState(DWORD userIndex, XINPUT_VIBRATION *vibration) {
    if (userIndex >= XUSER_MAX_COUNT || !vibration)
        return ERROR_INVALID_PARAMETER;
    const WORD low = vibration->wLeftMotorSpeed;
    const WORD high = vibration->wRightMotorSpeed;
    const Uint32 duration = (low || high) ? kRumbleSafetyCapMs : 0;
    return WithDevice(userIndex, [&](const Slot &slot) {
        return SDL_JoystickRumble(slot.joystick, low, high, duration) == 0 ? ERROR_SUCCESS
                                                                           : ERROR_GEN_FAILURE;
    });
}

} // namespace

DWORD GetSdlSlotDevice(DWORD userIndex, SdlSlotDevice *device) {
    if (userIndex >= XUSER_MAX_COUNT || !device)
        return ERROR_INVALID_PARAMETER;
    return WithDevice(userIndex, [&](const Slot &slot) {
        *device = SdlSlotDevice{};
        const char *name = SDL_JoystickName(slot.joystick);
        const char *path = SDL_JoystickPath(slot.joystick);
        std::snprintf(device->name, sizeof device->name, "%s", name ? name : "");
        std::snprintf(device->path, sizeof device->path, "%s", path ? path : "");
        device->vendor = SDL_JoystickGetVendor(slot.joystick);
        device->product = SDL_JoystickGetProduct(slot.joystick);
        return ERROR_SUCCESS;
    });
}

const XInputBackend kSdlXInputBackend = {GetState, GetCapabilities, SetState};
