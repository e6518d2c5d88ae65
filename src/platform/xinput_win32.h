#pragma once
// On Windows the controller service is the system's XInput 9.1.0 (xinput9_1_0.dll), whose
// header spells every name the gamepad code uses.

#include "platform/kernel.h"

#include <xinput.h>

// MinGW-w64's header lacks the unknown subtype and spells the flight stick's name otherwise.
#ifndef XINPUT_DEVSUBTYPE_UNKNOWN
#define XINPUT_DEVSUBTYPE_UNKNOWN 0x00
#endif
#ifndef XINPUT_DEVSUBTYPE_FLIGHT_STICK
#define XINPUT_DEVSUBTYPE_FLIGHT_STICK 0x04
#endif
