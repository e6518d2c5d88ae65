#include "pad/gamepad.h"

#include "run/run_state.h"

int32_t FindGamepadSlot() {
    return NO_PAD;
}
void SetPadVibration(WORD) {}
