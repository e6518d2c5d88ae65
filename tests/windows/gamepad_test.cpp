// The gamepad code against the system's XInput 9.1.0 with no controller attached (Wine offers
// none here): every slot answers ERROR_DEVICE_NOT_CONNECTED, nothing is selected, and a slot left
// over from an earlier run is forgotten by the first call that meets the empty slot.

#include <gtest/gtest.h>

#include "checks/run_state_reset.h"
#include "pad/gamepad.h"
#include "platform/xinput.h"
#include "run/run_state.h"

namespace {

class Gamepad : public ::testing::Test {
protected:
    void SetUp() override { ResetRunState(); }
    void TearDown() override { ResetRunState(); }
};

TEST_F(Gamepad, EverySlotIsEmptyAndNoneIsSelected) {
    for (DWORD slot = 0; slot < XUSER_MAX_COUNT; ++slot) {
        XINPUT_STATE state{};
        EXPECT_EQ(XInputGetState(slot, &state), DWORD(ERROR_DEVICE_NOT_CONNECTED)) << slot;
    }
    EXPECT_EQ(FindGamepadSlot(), NO_PAD);
    for (WORD strength : {WORD(65535), WORD(0)}) {
        SetPadVibration(strength);
        EXPECT_EQ(g_runState.padSlot.load(), NO_PAD) << strength;
    }
}

TEST_F(Gamepad, SlotKeptFromAnEarlierRunIsForgottenWhenEmpty) {
    for (int32_t slot = 0; slot < int32_t(XUSER_MAX_COUNT); ++slot) {
        g_runState.padSlot = slot;
        SetPadVibration(65535);
        EXPECT_EQ(g_runState.padSlot.load(), NO_PAD) << slot;
    }
}

} // namespace
