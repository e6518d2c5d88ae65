#pragma once
// The audio client of one sink: its mix format, and a loopback stream of what it plays that is
// read through the capture client the audio client itself implements.

#include "platform/coreaudio.h"
#include "platform/coreaudio_pulse_connection.h"

// A client with one reference; it adds its own reference to connection, which serves its
// queries. nullptr when out of memory.
IAudioClient *CreatePulseAudioClient(PulseConnection *connection, uint32_t sinkIndex,
                                     const char *sinkName);
