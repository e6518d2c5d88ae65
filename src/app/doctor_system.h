#pragma once
// What thrumlet-doctor checks in each platform's own way, around the checks every platform shares
// (listening, the gamepads, the pulse): on Linux the sound server with its default output and the
// run's folder and recording stream (doctor_system_pulse.cpp), on Windows the default render
// endpoint and whether a run is active (doctor_system_win32.cpp).

#include <string>

#include "doctor_finding.h"
#include "platform/coreaudio.h"

// What the sound check keeps for the run's check: on Linux the sound server's connection.
struct DoctorSystem;

// The usage's lines that name the checks, as this platform makes them.
extern const char kDoctorChecksUsage[];

// The lines up to the default output's. format is filled (nSamplesPerSec not 0) when there is an
// output to listen to; *system is what the run's check needs, or nullptr.
DoctorFindings CheckSoundSystem(DoctorSystem **system, WAVEFORMATEX &format);

// Whether a run is active, and what this platform can tell of it.
DoctorFindings CheckRunOnSystem(DoctorSystem *system);

void CloseDoctorSystem(DoctorSystem *system);

// Writes one line of the report to standard output as the terminal shows it.
void PrintDoctorLine(const std::string &line);
