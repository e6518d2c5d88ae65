#pragma once
// What thrumlet-doctor checks in each platform's own way, around the checks every platform shares
// (listening, the gamepads, the pulse): on Linux the sound server with its default output and the
// run's folder and recording stream (doctor_system_pulse.cpp), on Windows the default render
// endpoint and whether a run is active (doctor_system_win32.cpp).

#include <cstdint>
#include <string>

#include "doctor_finding.h"
#include "doctor_listen.h"
#include "platform/coreaudio.h"

// The usage's lines that name the checks, as this platform makes them.
extern const char kDoctorChecksUsage[];

// The lines up to the default output's. format is filled (nSamplesPerSec not 0) when there is an
// output to listen to. What the run's check needs of it (on Linux the server's connection) is kept
// until CloseDoctorSystem.
DoctorFindings CheckSoundSystem(WAVEFORMATEX &format);

// What listening for seconds found, with what this platform learnt of the sound meanwhile (on
// Linux, a server that went away: its capture may go on finding nothing).
DoctorFinding ListeningFindingOnSystem(uint32_t seconds, const ListenCounts &counts);

// Whether a run is active, and what this platform can tell of it.
DoctorFindings CheckRunOnSystem();

void CloseDoctorSystem();

// Called once the report is whole. On Windows, when the program has a console of its own (it was
// started from Explorer, and the console closes with it), it waits for Enter so that the report
// can be read.
void FinishDoctorOnSystem();

// Writes one line of the report to standard output as the terminal shows it.
void PrintDoctorLine(const std::string &line);
