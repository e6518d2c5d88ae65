// Stands in for the gamepad checks until they are built.

#include "doctor_pads.h"

DoctorFindings CheckGamepads(const std::string &) {
    return {{false, "gamepads: not checked yet"}};
}

DoctorFindings GiveDoctorPulse() {
    return {{false, "pulse: not given yet"}};
}
