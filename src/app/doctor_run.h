#pragma once
// thrumlet-doctor's look at the run: the folder "VIB_EVENT" lives in, whether a run holds it, and
// whether the sound server still has that run's record stream on the default output. Linux only.

#include "doctor_finding.h"
#include "doctor_pulse.h"

// server may be nullptr (no server answered): the streams are then not looked at.
DoctorFindings CheckRun(DoctorServer *server, DoctorDeadline deadline);
