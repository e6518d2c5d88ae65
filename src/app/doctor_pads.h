#pragma once

#include "doctor_finding.h"

#include <string>

// Every joystick SDL sees and, on Linux, every input device the kernel counts as a joystick under
// sysRoot (normally "/": sysRoot + "sys/class/input", sysRoot + "dev/input"), and which pad a run
// would pick. A problem when no gamepad has motors, or when the run's pad has none while another
// has.
DoctorFindings CheckGamepads(const std::string &sysRoot);

// One pulse on the pad a run would pick, through the run's own motor code: full strength on both
// motors, then 0 about 100 ms later. Says which pad, or that there is none (a problem).
DoctorFindings GiveDoctorPulse();
