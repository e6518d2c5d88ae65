#pragma once
// thrumlet-doctor's own connection to the sound server through its client library, for what the
// platform layer does not tell: which server it is, the default sink's state, the record streams.
// Every wait has a deadline, so that a server that accepts and never answers holds it up no
// longer. Linux only.

#include <chrono>

#include "doctor_sound.h"

struct DoctorServer;

using DoctorDeadline = std::chrono::steady_clock::time_point;

// Connects (never spawning a server) and reads the server's and its default sink's facts. The
// connection, when one stands, is kept in *server for later questions; nullptr otherwise.
SoundServerFacts ReadSoundServer(DoctorDeadline deadline, DoctorServer **server);

// The record streams the server has now, each with the source it records from.
RecordingStreams ReadRecordingStreams(DoctorServer *server, DoctorDeadline deadline);

// The default sink's name now; empty when there is none or no answer came.
std::string ReadDefaultOutput(DoctorServer *server, DoctorDeadline deadline);

// Whether the server still answers on this connection: false once it went away (stopped or
// restarted) or gave no answer in time.
bool DoctorServerAnswers(DoctorServer *server, DoctorDeadline deadline);

void CloseDoctorServer(DoctorServer *server);
