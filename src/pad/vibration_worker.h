#pragma once
// The pulse worker: each wake-up on the vibration event becomes one 100 ms full-strength pulse.

#include "platform/kernel.h"

DWORD WINAPI VibrationThreadProc(LPVOID parameter);
