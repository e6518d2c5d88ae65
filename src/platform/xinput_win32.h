#pragma once
// On Windows the controller service is the system's XInput 9.1.0 (xinput9_1_0.dll), whose
// header spells every name the gamepad code uses.

#include "platform/kernel.h"

#include <xinput.h>
