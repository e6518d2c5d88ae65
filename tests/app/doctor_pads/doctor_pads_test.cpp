// The doctor's gamepad listing, the run's pick and the pulse, over the real controller service
// with SDL's virtual pads in its slots.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checks/run_state_reset.h"
#include "doctor_fixtures.h"
#include "doctor_pads.h"
#include "platform/xinput.h"
#include "real_parts/rumble_record.h"
#include "real_parts/virtual_pad.h"
#include "run/run_state.h"

namespace {

using namespace std::chrono_literals;
using Description = VirtualPad::Description;

// Leaves motors out, and the listings below expect "with motors" for it, so a pad has motors
// unless its description says otherwise.
const Description kPad{.name = "Pad A", .vendor = 0x045e, .product = 0x028e};
// The counterpart of kPad: still a gamepad, so a run picks it when it sits in the lowest gamepad
// slot, but the check must then report a problem.
const Description kStillPad{
    .name = "Still pad", .vendor = 0x1234, .product = 0xabcd, .motors = false};
// Has motors but is not a gamepad, so it shows that the pick goes by the kind of device and not by
// whether it can rumble.
const Description kWheel{
    .type = SDL_JOYSTICK_TYPE_WHEEL, .name = "Wheel", .vendor = 0x046d, .product = 0xc24f};
// Gives no vendor or product, which the listing is expected to print as 0000.
const Description kFlightStick{.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK, .name = "Stick"};

// The run state is one global shared by the tests of this process, so it is reset on both sides of
// each test: a pad slot left behind by one would break the NO_PAD expectation of another.
class DoctorPads : public testing::Test {
protected:
    void SetUp() override { ResetRunState(); }
    void TearDown() override { ResetRunState(); }
};

// Each layout expects one line for each occupied slot in rising order, then the verdict on the
// run's pick. With slot 0 free, Still pad in 1, slot 2 free and Pad A in 3, that is a line for
// slot 1, one for slot 3, and a problem: the run keeps to slot 1, though slot 3 has motors.
TEST_F(DoctorPads, ListsEverySlotAndWhatARunWouldPick) {
    const struct {
        const char *layout;
        // The index is the slot number, and nullopt leaves that slot free.
        std::vector<std::optional<Description>> slots;
        // The flag of a line says whether it is a problem. The lines for slots carry false even
        // for a pad without motors; the verdict alone turns true.
        std::vector<Line> lines;
    } cases[] = {
        {"no joystick",
         {},
         {{true, "gamepads: SDL sees no joystick, so a run has no pad to rumble: connect a "
                 "gamepad"}}},
        {"a gamepad with motors",
         {kPad},
         {{false, "gamepads: slot 0: Pad A (vendor 045e, product 028e), a gamepad, with motors"},
          {false, "gamepads: a run would pick slot 0 (Pad A), which has motors"}}},
        {"a gamepad without motors",
         {kStillPad},
         {{false, "gamepads: slot 0: Still pad (vendor 1234, product abcd), a gamepad, without "
                  "motors"},
          {true, "gamepads: a run would pick slot 0 (Still pad), which has no motors, and no "
                 "gamepad here has any: connect one with motors"}}},
        {"a wheel alone",
         {kWheel},
         {{false, "gamepads: slot 0: Wheel (vendor 046d, product c24f), a wheel (not a gamepad: a "
                  "run passes it over), with motors"},
          {true, "gamepads: none of them is a gamepad, so a run has no pad to rumble: connect a "
                 "gamepad"}}},
        {"a wheel before a gamepad",
         {kWheel, kPad},
         {{false, "gamepads: slot 0: Wheel (vendor 046d, product c24f), a wheel (not a gamepad: a "
                  "run passes it over), with motors"},
          {false, "gamepads: slot 1: Pad A (vendor 045e, product 028e), a gamepad, with motors"},
          {false, "gamepads: a run would pick slot 1 (Pad A), which has motors"}}},
        {"the run's pad has no motors, a later one has",
         {kStillPad, kPad},
         {{false, "gamepads: slot 0: Still pad (vendor 1234, product abcd), a gamepad, without "
                  "motors"},
          {false, "gamepads: slot 1: Pad A (vendor 045e, product 028e), a gamepad, with motors"},
          {true, "gamepads: a run would pick slot 0 (Still pad), which has no motors; slot 1 "
                 "(Pad A) has motors, but a run keeps to the lowest gamepad slot: unplug the pad "
                 "in slot 0"}}},
        {"free slots between them",
         {std::nullopt, kStillPad, std::nullopt, kPad},
         {{false, "gamepads: slot 1: Still pad (vendor 1234, product abcd), a gamepad, without "
                  "motors"},
          {false, "gamepads: slot 3: Pad A (vendor 045e, product 028e), a gamepad, with motors"},
          {true, "gamepads: a run would pick slot 1 (Still pad), which has no motors; slot 3 "
                 "(Pad A) has motors, but a run keeps to the lowest gamepad slot: unplug the pad "
                 "in slot 1"}}},
        {"motors only on a device that is not a gamepad",
         {kStillPad, kFlightStick},
         {{false, "gamepads: slot 0: Still pad (vendor 1234, product abcd), a gamepad, without "
                  "motors"},
          {false, "gamepads: slot 1: Stick (vendor 0000, product 0000), a flight stick (not a "
                  "gamepad: a run passes it over), with motors"},
          {true, "gamepads: a run would pick slot 0 (Still pad), which has no motors, and no "
                 "gamepad here has any: connect one with motors"}}},
        {"a name with control characters",
         {Description{.name = "Pad\033[2J\n", .vendor = 0x0001, .product = 0x0002}},
         {{false, "gamepads: slot 0: $'Pad\\e[2J\\n' (vendor 0001, product 0002), a gamepad, with "
                  "motors"},
          {false, "gamepads: a run would pick slot 0 ($'Pad\\e[2J\\n'), which has motors"}}},
    };
    const InputTree tree;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.layout);
        // Held for one pass of the loop, so these devices are released before the next layout is
        // seated.
        const auto devices = SeatInSlots(c.slots);
        // The findings about the kernel's devices start with "input " and are left out here; the
        // next test covers them.
        EXPECT_EQ(LinesNotStartingWith(CheckGamepads(tree.Root()), "input "), c.lines);
        // Whether a device has motors must be found out without trying them, so even the pad that
        // would be picked may have no command on record.
        for (const auto &device : devices)
            EXPECT_TRUE(device->Rumbles().empty()) << "the check sent a command";
        // The state is not reset between layouts, so a pad selected by one check would still show
        // in the passes after it.
        EXPECT_EQ(g_runState.padSlot, NO_PAD) << "the check selected a pad";
    }
}

TEST_F(DoctorPads, SaysWhenTheKernelCountsNoJoystickOrItsDevicesCannotBeRead) {
    const InputTree tree;
    // The extra parentheses around the expected vector keep the commas inside its braces from
    // splitting the macro's arguments.
    EXPECT_EQ(LinesStartingWith(CheckGamepads(tree.Root()), "input "),
              (std::vector<Line>{{false, "input devices: the kernel counts no joystick in " +
                                             tree.Root() + "sys/class/input"}}));
    // A root that does not exist makes the directory unreadable instead of empty. The finding then
    // gives the system's reason, and is still not a problem.
    const std::string nowhere = tree.Root() + "nowhere/";
    EXPECT_EQ(LinesStartingWith(CheckGamepads(nowhere), "input "),
              (std::vector<Line>{{false, "input devices: cannot read " + nowhere +
                                             "sys/class/input (No such file or directory), so "
                                             "the kernel's joysticks are not checked"}}));
}

// Checks both ends of the pulse: the finding that the doctor reports, and the commands that
// reached the seated devices, including those that must get none.
TEST_F(DoctorPads, PulsesThePadARunWouldPickThroughTheRunsMotorCode) {
    const struct {
        const char *layout;
        std::vector<std::optional<Description>> slots;
        Line line;
        // With nullopt no device may record a command. That includes the pad without motors,
        // although its finding says the pulse was sent.
        std::optional<size_t> pulsed; // the device that must see the pulse, by its slot
    } cases[] = {
        {"no joystick", {}, {true, "pulse: no gamepad to pulse"}, std::nullopt},
        {"a wheel alone", {kWheel}, {true, "pulse: no gamepad to pulse"}, std::nullopt},
        {"a gamepad", {kPad}, {false, "pulse: 100 ms at full strength on slot 0 (Pad A)"}, 0},
        {"a wheel before a gamepad",
         {kWheel, std::nullopt, kPad},
         {false, "pulse: 100 ms at full strength on slot 2 (Pad A)"},
         2},
        {"a gamepad without motors before one with them",
         {kStillPad, kPad},
         {true, "pulse: sent to slot 0 (Still pad), which reports no motors: it cannot rumble"},
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.layout);
        // The pulse goes through the run's motor code, so the state is put back before every
        // layout and not just once for the test.
        ResetRunState();
        const auto devices = SeatInSlots(c.slots);
        EXPECT_EQ(LinesStartingWith(GiveDoctorPulse(), ""), std::vector<Line>{c.line});
        for (size_t slot = 0; slot < devices.size(); ++slot) {
            const auto rumbles = devices[slot]->Rumbles();
            // The index into devices is compared with the slot number: for a wheel, a free slot
            // and a pad, entry 2 must hold the pulse and entries 0 and 1 nothing.
            if (!c.pulsed || slot != *c.pulsed) {
                EXPECT_TRUE(rumbles.empty()) << "slot " << slot << " was sent a command";
                continue;
            }
            // The pulse is over once the call returns: full strength, then off about 100 ms later.
            ASSERT_EQ(rumbles.size(), 2u);
            // A count other than two has already ended the test, so both entries exist here.
            EXPECT_TRUE(IsOn(rumbles[0]));
            EXPECT_TRUE(IsOff(rumbles[1]));
            // The gap may be a millisecond short of the nominal 100 ms, and up to 600 ms long, so
            // that a busy machine that switches the motors off late still passes.
            EXPECT_GE(rumbles[1].at - rumbles[0].at, 99ms);
            EXPECT_LT(rumbles[1].at - rumbles[0].at, 600ms);
        }
    }
}

// A pad that reports motors and fails the command (SDL reaching an event device it may only
// read does) did not rumble, whatever the run's motor code sent it.
TEST_F(DoctorPads, APulseThePadRefusedIsAProblem) {
    // Motors are left at their default, so the finding comes from the failed command and not from
    // a pad that reports none.
    VirtualPad pad({.name = "Stubborn", .refuses = true});
    // Without an attached pad the pulse would find no gamepad, and the refusal would go untested.
    ASSERT_TRUE(pad.Attached());
    EXPECT_EQ(LinesStartingWith(GiveDoctorPulse(), ""),
              (std::vector<Line>{{true, "pulse: slot 0 (Stubborn) refused it (error 31): it did "
                                        "not rumble"}}));
    // The device records a command even when it refuses it, which proves that the pulse got as far
    // as the pad. Just the first entry is checked, as full strength; what may follow it is left
    // open.
    const auto rumbles = pad.Rumbles();
    ASSERT_FALSE(rumbles.empty());
    EXPECT_TRUE(IsOn(rumbles[0]));
}

} // namespace
