// The controller service over SDL, driven with SDL's own virtual joysticks.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/xinput.h"
#include "platform/xinput_sdl.h"
#include "real_parts/virtual_pad.h"

namespace {

using namespace std::chrono_literals;

DWORD StateOf(DWORD slot) {
    XINPUT_STATE state;
    return XInputGetState(slot, &state);
}

DWORD Vibrate(DWORD slot, WORD left, WORD right) {
    XINPUT_VIBRATION vibration{left, right};
    return XInputSetState(slot, &vibration);
}

// True when a command sent to slot reaches pad: each call sends a value not sent before.
bool SlotReaches(DWORD slot, const VirtualPad &pad) {
    static WORD next = 1;
    const WORD value = next++;
    if (Vibrate(slot, value, value) != ERROR_SUCCESS)
        return false;
    const auto rumbles = pad.Rumbles();
    return !rumbles.empty() && rumbles.back().low == value && rumbles.back().high == value;
}

// Attaches a device and lets the service seat it before the next one arrives.
std::unique_ptr<VirtualPad> Plug(SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMECONTROLLER) {
    auto pad = std::make_unique<VirtualPad>(type);
    EXPECT_TRUE(pad->Attached());
    StateOf(0);
    return pad;
}

TEST(SdlControllerService, DevicesKeepTheirSlotAndArrivalsTakeTheLowestFreeOne) {
    for (DWORD slot = 0; slot < XUSER_MAX_COUNT; ++slot)
        EXPECT_EQ(StateOf(slot), ERROR_DEVICE_NOT_CONNECTED) << "slot " << slot;

    auto a = Plug();
    auto b = Plug();
    EXPECT_EQ(StateOf(0), ERROR_SUCCESS);
    EXPECT_EQ(StateOf(1), ERROR_SUCCESS);
    EXPECT_EQ(StateOf(2), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(SlotReaches(0, *a));
    EXPECT_TRUE(SlotReaches(1, *b));

    a->Detach();
    EXPECT_EQ(StateOf(0), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Vibrate(0, 65535, 65535), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(SlotReaches(1, *b)) << "the device in slot 1 moved when slot 0 emptied";

    auto c = Plug();
    EXPECT_TRUE(SlotReaches(0, *c)) << "a new device takes the lowest free slot";
    EXPECT_TRUE(SlotReaches(1, *b));

    // A fifth device waits for a free slot and then takes the one that was freed.
    auto d = Plug();
    auto e = Plug();
    auto f = Plug();
    EXPECT_TRUE(SlotReaches(2, *d));
    EXPECT_TRUE(SlotReaches(3, *e));
    EXPECT_TRUE(f->Rumbles().empty());
    d->Detach();
    EXPECT_TRUE(SlotReaches(2, *f));
    EXPECT_TRUE(SlotReaches(0, *c));
    EXPECT_TRUE(SlotReaches(1, *b));
    EXPECT_TRUE(SlotReaches(3, *e));
}

TEST(SdlControllerService, CapabilitiesReportTheJoystickKind) {
    const struct {
        SDL_JoystickType type;
        BYTE subType;
    } cases[] = {
        {SDL_JOYSTICK_TYPE_GAMECONTROLLER, XINPUT_DEVSUBTYPE_GAMEPAD},
        {SDL_JOYSTICK_TYPE_WHEEL, XINPUT_DEVSUBTYPE_WHEEL},
        {SDL_JOYSTICK_TYPE_ARCADE_STICK, XINPUT_DEVSUBTYPE_ARCADE_STICK},
        {SDL_JOYSTICK_TYPE_FLIGHT_STICK, XINPUT_DEVSUBTYPE_FLIGHT_STICK},
        {SDL_JOYSTICK_TYPE_DANCE_PAD, XINPUT_DEVSUBTYPE_DANCE_PAD},
        {SDL_JOYSTICK_TYPE_GUITAR, XINPUT_DEVSUBTYPE_GUITAR},
        {SDL_JOYSTICK_TYPE_DRUM_KIT, XINPUT_DEVSUBTYPE_DRUM_KIT},
        {SDL_JOYSTICK_TYPE_ARCADE_PAD, XINPUT_DEVSUBTYPE_ARCADE_PAD},
        {SDL_JOYSTICK_TYPE_THROTTLE, XINPUT_DEVSUBTYPE_UNKNOWN},
        {SDL_JOYSTICK_TYPE_UNKNOWN, XINPUT_DEVSUBTYPE_UNKNOWN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "SDL joystick type " << int(c.type));
        VirtualPad device(c.type);
        ASSERT_TRUE(device.Attached());
        XINPUT_CAPABILITIES capabilities;
        std::memset(&capabilities, 0xAB, sizeof capabilities);
        ASSERT_EQ(XInputGetCapabilities(0, XINPUT_FLAG_GAMEPAD, &capabilities), ERROR_SUCCESS);
        EXPECT_EQ(capabilities.Type, XINPUT_DEVTYPE_GAMEPAD);
        EXPECT_EQ(capabilities.SubType, c.subType);
        EXPECT_EQ(StateOf(0), ERROR_SUCCESS) << "every joystick answers, not only gamepads";
    }
}

// As on Windows, a device with motors reports a vibration resolution and one without reports 0;
// SDL's name, numbers and node for each slot come with it.
TEST(SdlControllerService, CapabilitiesReportMotorsAndTheSlotsDeviceItsNameAndNumbers) {
    const struct {
        VirtualPad::Description device;
        WORD resolution;
    } cases[] = {
        {{.name = "Pad", .vendor = 0x045e, .product = 0x028e}, 65535},
        {{.name = "Still", .vendor = 0x1234, .product = 0xabcd, .motors = false}, 0},
        {{.type = SDL_JOYSTICK_TYPE_WHEEL, .name = "Wheel", .vendor = 0x046d, .product = 0xc24f},
         65535},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device.name);
        VirtualPad device(c.device);
        ASSERT_TRUE(device.Attached());
        XINPUT_CAPABILITIES capabilities;
        ASSERT_EQ(XInputGetCapabilities(0, 0, &capabilities), ERROR_SUCCESS);
        EXPECT_EQ(capabilities.Vibration.wLeftMotorSpeed, c.resolution);
        EXPECT_EQ(capabilities.Vibration.wRightMotorSpeed, c.resolution);
        SdlSlotDevice seen;
        std::memset(&seen, 0xAB, sizeof seen);
        ASSERT_EQ(GetSdlSlotDevice(0, &seen), ERROR_SUCCESS);
        EXPECT_STREQ(seen.name, c.device.name);
        EXPECT_STREQ(seen.path, "") << "a virtual device has no node";
        EXPECT_EQ(seen.vendor, c.device.vendor);
        EXPECT_EQ(seen.product, c.device.product);
    }
    const std::string longName(300, 'x');
    VirtualPad named({.name = longName.c_str()});
    SdlSlotDevice seen;
    ASSERT_EQ(GetSdlSlotDevice(0, &seen), ERROR_SUCCESS);
    EXPECT_EQ(std::string(seen.name), longName.substr(0, sizeof seen.name - 1)) << "cut to fit";
    EXPECT_EQ(GetSdlSlotDevice(1, &seen), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(GetSdlSlotDevice(XUSER_MAX_COUNT, &seen), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetSdlSlotDevice(0, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(SdlControllerService, RejectsBadArgumentsAndReportsEmptySlots) {
    VirtualPad pad;
    XINPUT_STATE state;
    XINPUT_CAPABILITIES capabilities;
    XINPUT_VIBRATION vibration{65535, 65535};
    EXPECT_EQ(XInputGetState(XUSER_MAX_COUNT, &state), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(XInputGetState(0, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(XInputGetCapabilities(XUSER_MAX_COUNT, 0, &capabilities), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(XInputGetCapabilities(0, 0, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(XInputGetCapabilities(0, 2, &capabilities), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(XInputSetState(XUSER_MAX_COUNT, &vibration), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(XInputSetState(0, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(pad.Rumbles().empty());

    EXPECT_EQ(XInputGetCapabilities(0, 0, &capabilities), ERROR_SUCCESS);
    EXPECT_EQ(XInputGetCapabilities(1, 0, &capabilities), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(XInputSetState(1, &vibration), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(XInputGetState(1, &state), ERROR_DEVICE_NOT_CONNECTED);
}

TEST(SdlControllerService, LeftDrivesTheLowFrequencyMotorAndRightTheHighOne) {
    VirtualPad pad;
    EXPECT_EQ(Vibrate(0, 0x1234, 0xABCD), ERROR_SUCCESS);
    EXPECT_EQ(Vibrate(0, 65535, 65535), ERROR_SUCCESS);
    EXPECT_EQ(Vibrate(0, 0, 0), ERROR_SUCCESS);
    const auto rumbles = pad.Rumbles();
    ASSERT_EQ(rumbles.size(), 3u);
    EXPECT_EQ(rumbles[0].low, 0x1234);
    EXPECT_EQ(rumbles[0].high, 0xABCD);
    EXPECT_EQ(rumbles[1].low, 65535);
    EXPECT_EQ(rumbles[1].high, 65535);
    EXPECT_EQ(rumbles[2].low, 0);
    EXPECT_EQ(rumbles[2].high, 0);
}

// A motor left on by a caller that never sends "off" stops by itself after at least a second,
// at a later call of the service (there is no event loop).
TEST(SdlControllerService, NonZeroCommandEndsByItselfAfterTheSafetyCap) {
    VirtualPad pad;
    ASSERT_EQ(Vibrate(0, 65535, 65535), ERROR_SUCCESS);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pad.Rumbles().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        StateOf(0);
        std::this_thread::sleep_for(20ms);
    }
    const auto rumbles = pad.Rumbles();
    ASSERT_EQ(rumbles.size(), 2u) << "the motor stayed on";
    EXPECT_EQ(rumbles[1].low, 0);
    EXPECT_EQ(rumbles[1].high, 0);
    // SDL counts the cap in whole milliseconds from a tick taken just before the command.
    EXPECT_GE(rumbles[1].at - rumbles[0].at, 990ms);
}

// Nobody reads SDL's event queue; arrivals, removals and rumble must not fill it.
TEST(SdlControllerService, LeavesSdlsEventQueueEmpty) {
    for (int round = 0; round < 20; ++round) {
        VirtualPad pad;
        VirtualPad wheel(SDL_JOYSTICK_TYPE_WHEEL);
        Vibrate(0, 65535, 65535);
        StateOf(1);
        pad.Detach();
        StateOf(0);
    }
    SDL_PumpEvents();
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0);
}

// SDL keeps an error message per thread and frees it only for threads of its own. A worker
// (started anew each run) that meets an unplugged pad makes SDL set one; once the worker ends,
// nothing of it may be left behind (seen by the leak checker of the sanitizer build).
TEST(SdlControllerService, AWorkerThatMetAnUnpluggedPadLeavesNothingBehind) {
    VirtualPad pad;
    std::thread worker([&] {
        Vibrate(0, 65535, 65535);
        pad.Detach();
        EXPECT_EQ(Vibrate(0, 0, 0), ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_STRNE(SDL_GetError(), "") << "nothing made SDL keep an error for this thread";
    });
    worker.join();
}

// Both workers call the service at once while devices come and go; the first calls also race
// to start SDL.
TEST(SdlControllerService, ConcurrentCallersWhileDevicesComeAndGo) {
    std::atomic<bool> done{false};
    auto caller = [&](WORD strength) {
        while (!done) {
            for (DWORD slot = 0; slot < XUSER_MAX_COUNT; ++slot) {
                XINPUT_CAPABILITIES capabilities;
                XInputGetCapabilities(slot, 0, &capabilities);
                Vibrate(slot, strength, strength);
            }
        }
    };
    std::thread pulse(caller, WORD(65535));
    std::thread capture(caller, WORD(0));
    for (int round = 0; round < 50; ++round) {
        VirtualPad pad;
        VirtualPad wheel(SDL_JOYSTICK_TYPE_WHEEL);
        pad.Detach();
    }
    done = true;
    pulse.join();
    capture.join();

    // Whatever happened meanwhile, every slot was freed and a new device is seated in slot 0.
    VirtualPad pad;
    EXPECT_TRUE(SlotReaches(0, pad));
    for (DWORD slot = 1; slot < XUSER_MAX_COUNT; ++slot)
        EXPECT_EQ(StateOf(slot), ERROR_DEVICE_NOT_CONNECTED) << "slot " << slot;
}

} // namespace
