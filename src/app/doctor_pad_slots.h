#pragma once
// The doctor's view of the four controller slots, and what each platform adds to it: on Linux
// SDL's name for each device and the kernel's input devices, on Windows nothing more.

#include <cstdint>
#include <string>
#include <vector>

#include "doctor_finding.h"
#include "platform/xinput.h"
#include "run/run_state.h"

struct DoctorPadSlot {
    DWORD slot = 0;
    BYTE subType = XINPUT_DEVSUBTYPE_UNKNOWN;
    bool gamepad = false; // what the run's selection asks of a slot
    bool motors = false;  // the service reports a vibration resolution
    // Filled where the platform can tell them; empty name and zero numbers otherwise.
    std::string name; // as the device calls itself, unescaped
    std::string path; // the node the service drives it through, empty when unknown
    uint16_t vendor = 0;
    uint16_t product = 0;
};

// What the controller service is called where a person would look it up: "SDL", "XInput".
extern const char *const kPadServiceName;

// Adds what the platform knows of the device in a connected slot.
void DescribePadSlotDevice(DoctorPadSlot &slot);

// The input devices the system knows below the controller service (Linux: the kernel's
// joysticks under sysRoot), each matched to the slot that holds it; runSlot is the slot a run
// would pick, or NO_PAD. Nothing where the platform has no such view.
DoctorFindings CheckInputDevices(const std::string &sysRoot,
                                 const std::vector<DoctorPadSlot> &slots, int32_t runSlot);
