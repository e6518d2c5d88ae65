// Choosing the gamepad and setting its motors, over the real controller service with SDL's
// virtual joysticks; the scripted service only for results a device cannot produce.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "checks/run_state_reset.h"
#include "doubles/xinput_double.h"
#include "pad/gamepad.h"
#include "platform/xinput.h"
#include "real_parts/virtual_pad.h"
#include "run/run_state.h"

namespace {

constexpr SDL_JoystickType kGamepad = SDL_JOYSTICK_TYPE_GAMECONTROLLER;

class Gamepad : public testing::Test {
protected:
    void SetUp() override { ResetRunState(); }
    void TearDown() override { ResetRunState(); }
};

// Devices of these types seated in slots 0.. in order; an empty entry leaves that slot free.
std::vector<std::unique_ptr<VirtualPad>>
Seat(const std::vector<std::optional<SDL_JoystickType>> &slots) {
    std::vector<std::optional<VirtualPad::Description>> devices;
    for (const auto &type : slots)
        devices.push_back(type ? std::optional(VirtualPad::Description{.type = *type})
                               : std::nullopt);
    return SeatInSlots(devices);
}

TEST_F(Gamepad, FindsTheFirstSlotHoldingAGamepad) {
    const struct {
        const char *layout;
        std::vector<std::optional<SDL_JoystickType>> slots;
        int32_t expected;
    } cases[] = {
        {"no device", {}, NO_PAD},
        {"gamepads in slots 1 and 3", {std::nullopt, kGamepad, std::nullopt, kGamepad}, 1},
        {"a wheel in slot 0", {SDL_JOYSTICK_TYPE_WHEEL, kGamepad}, 1},
        {"gamepads in every slot", {kGamepad, kGamepad, kGamepad, kGamepad}, 0},
        {"a gamepad behind three other devices",
         {SDL_JOYSTICK_TYPE_GUITAR, SDL_JOYSTICK_TYPE_UNKNOWN, SDL_JOYSTICK_TYPE_ARCADE_PAD,
          kGamepad},
         3},
        {"no gamepad among devices",
         {SDL_JOYSTICK_TYPE_WHEEL, SDL_JOYSTICK_TYPE_FLIGHT_STICK},
         NO_PAD},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.layout);
        const auto devices = Seat(c.slots);
        EXPECT_EQ(FindGamepadSlot(), c.expected);
        for (const auto &device : devices)
            EXPECT_TRUE(device->Rumbles().empty()) << "a search sent a command";
    }
}

TEST_F(Gamepad, BothMotorsGetTheSameStrength) {
    VirtualPad pad;
    for (WORD strength : {WORD(65535), WORD(0), WORD(1), WORD(0x8000), WORD(0)}) {
        SetPadVibration(strength);
        const auto rumbles = pad.Rumbles();
        ASSERT_FALSE(rumbles.empty());
        EXPECT_EQ(rumbles.back().low, strength);
        EXPECT_EQ(rumbles.back().high, strength);
    }
    EXPECT_EQ(pad.Rumbles().size(), 5u);
    EXPECT_EQ(g_runState.padSlot, 0);
}

TEST_F(Gamepad, SelectionFollowsUnplugButNotALaterLowerPad) {
    auto first = std::make_unique<VirtualPad>();
    auto second = std::make_unique<VirtualPad>();
    SetPadVibration(65535);
    EXPECT_EQ(g_runState.padSlot, 0);
    EXPECT_EQ(first->Rumbles().size(), 1u);

    // The call that meets the unplugged pad only clears the selection.
    first->Detach();
    SetPadVibration(0);
    EXPECT_EQ(g_runState.padSlot, NO_PAD);
    EXPECT_TRUE(second->Rumbles().empty());

    // The next call selects whichever gamepad is then first.
    SetPadVibration(65535);
    EXPECT_EQ(g_runState.padSlot, 1);
    ASSERT_EQ(second->Rumbles().size(), 1u);

    // A gamepad that arrives in the freed slot 0 does not take over.
    VirtualPad latecomer;
    SetPadVibration(0);
    EXPECT_EQ(g_runState.padSlot, 1);
    EXPECT_EQ(second->Rumbles().size(), 2u);
    EXPECT_TRUE(latecomer.Rumbles().empty());
}

TEST_F(Gamepad, SelectionCarriesOverWithoutASearch) {
    ScriptedXInput service;
    service.Plug(0);
    service.Plug(2);
    g_runState.padSlot = 2; // found during an earlier run
    SetPadVibration(65535);
    EXPECT_EQ(service.StateQueries(0), 0);
    ASSERT_EQ(service.Commands().size(), 1u);
    EXPECT_EQ(service.Commands()[0].slot, 2u);
}

TEST_F(Gamepad, OtherFailuresKeepTheSelection) {
    ScriptedXInput service;
    service.Plug(1);
    SetPadVibration(65535);
    ASSERT_EQ(g_runState.padSlot, 1);
    ASSERT_EQ(service.Commands().size(), 1u);

    // A state query failing with anything but "not connected" sends nothing and keeps the slot.
    service.SetStateResult(1, ERROR_ACCESS_DENIED);
    SetPadVibration(0);
    EXPECT_EQ(g_runState.padSlot, 1);
    EXPECT_EQ(service.Commands().size(), 1u);

    // A refused command keeps it too.
    service.SetStateResult(1, ERROR_SUCCESS);
    service.SetVibrationResult(1, ERROR_ACCESS_DENIED);
    SetPadVibration(0);
    EXPECT_EQ(g_runState.padSlot, 1);
    EXPECT_EQ(service.Commands().size(), 2u);

    service.SetVibrationResult(1, ERROR_SUCCESS);
    SetPadVibration(65535);
    EXPECT_EQ(service.Commands().size(), 3u);
}

// The real service types every device a gamepad; only the scripted one can answer otherwise.
TEST_F(Gamepad, OnlyTypeAndSubTypeGamepadQualify) {
    constexpr BYTE kOtherType = 0x02;
    const struct {
        const char *device;
        BYTE type;
        BYTE subType;
    } others[] = {
        {"another type with the gamepad subtype", kOtherType, XINPUT_DEVSUBTYPE_GAMEPAD},
        {"another type and subtype", kOtherType, XINPUT_DEVSUBTYPE_WHEEL},
        {"a gamepad type with another subtype", XINPUT_DEVTYPE_GAMEPAD, XINPUT_DEVSUBTYPE_WHEEL},
        {"a gamepad type with an unknown subtype", XINPUT_DEVTYPE_GAMEPAD,
         XINPUT_DEVSUBTYPE_UNKNOWN},
    };
    for (const auto &other : others) {
        SCOPED_TRACE(other.device);
        ScriptedXInput service;
        service.Plug(0, other.subType, other.type);
        service.Plug(2);
        EXPECT_EQ(FindGamepadSlot(), 2);
    }
}

TEST_F(Gamepad, CapabilitiesAreAskedOfGamepadsOnly) {
    ScriptedXInput service;
    service.Plug(1, XINPUT_DEVSUBTYPE_WHEEL);
    service.Plug(3);
    ASSERT_EQ(FindGamepadSlot(), 3);
    SetPadVibration(65535);
    // Slots 1 and 3 answer the state query, so each search asks both for their capabilities.
    EXPECT_EQ(service.CapabilityFlags(), std::vector<DWORD>(4, XINPUT_FLAG_GAMEPAD));
}

TEST_F(Gamepad, NoGamepadMeansNothingIsSent) {
    ScriptedXInput service;
    service.Plug(0, XINPUT_DEVSUBTYPE_WHEEL);
    SetPadVibration(65535);
    SetPadVibration(0);
    EXPECT_EQ(g_runState.padSlot, NO_PAD);
    EXPECT_TRUE(service.Commands().empty());
    // Each call searched every slot again.
    for (DWORD slot = 0; slot < XUSER_MAX_COUNT; ++slot)
        EXPECT_EQ(service.StateQueries(slot), 2) << "slot " << slot;
}

// The run's motor code answering what became of each command, as the doctor's pulse asks it.
TEST_F(Gamepad, TheCommandsResultIsAnsweredAndTheSelectionKeptAsWithoutIt) {
    constexpr DWORD kRefused = 31;
    const struct {
        const char *what;
        bool plugged;
        DWORD stateResult;
        DWORD vibrationResult;
        DWORD answer;
        int32_t selectionAfter;
        size_t commands;
    } cases[] = {
        {"taken", true, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, 1, 1},
        {"refused by the pad", true, ERROR_SUCCESS, kRefused, kRefused, 1, 1},
        {"the slot failing its state query", true, ERROR_ACCESS_DENIED, ERROR_SUCCESS,
         ERROR_ACCESS_DENIED, 1, 0},
        {"the slot emptied", true, ERROR_DEVICE_NOT_CONNECTED, ERROR_SUCCESS,
         ERROR_DEVICE_NOT_CONNECTED, NO_PAD, 0},
        {"no gamepad", false, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_DEVICE_NOT_CONNECTED, NO_PAD, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ResetRunState();
        ScriptedXInput service;
        if (c.plugged) {
            service.Plug(1);
            g_runState.padSlot = 1;
        }
        service.SetStateResult(1, c.stateResult);
        service.SetVibrationResult(1, c.vibrationResult);
        EXPECT_EQ(TrySetPadVibration(65535), c.answer);
        EXPECT_EQ(g_runState.padSlot, c.selectionAfter);
        EXPECT_EQ(service.Commands().size(), c.commands);
    }
}

} // namespace
