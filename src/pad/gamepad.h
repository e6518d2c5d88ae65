#pragma once
// Chooses the controller the system vibrates and sets its two motors. The chosen slot is kept in
// g_runState.padSlot until that controller reports itself disconnected.

#include <cstdint>

#include "platform/kernel.h"

// The first of slots 0..3 that holds a standard gamepad, or NO_PAD.
int32_t FindGamepadSlot();

// Gives both motors of the selected gamepad this strength (0 off, 65535 full), selecting the
// first gamepad when none is selected. Safe to call from both workers at once.
void SetPadVibration(WORD strength);

// The same, answering what became of the command: ERROR_SUCCESS when the pad took it, the
// controller service's error when it refused it or the slot did not answer, and
// ERROR_DEVICE_NOT_CONNECTED when there was no gamepad to send it to.
DWORD TrySetPadVibration(WORD strength);
