#pragma once
// The audio client of one sink: its mix format, and a loopback stream of what it plays that is
// read through the capture client the audio client itself implements.

#include "platform/coreaudio.h"
#include "platform/coreaudio_pulse_connection.h"

// A client with one reference; it adds its own reference to connection, which serves its
// queries. nullptr when out of memory.
IAudioClient *CreatePulseAudioClient(PulseConnection *connection, uint32_t sinkIndex,
                                     const char *sinkName);

// The sink of that index, provided it still carries that name, looked up under the lock of
// connection: S_OK with its facts, AUDCLNT_E_SERVICE_NOT_RUNNING when the server is gone,
// AUDCLNT_E_DEVICE_INVALIDATED when the sink is.
HRESULT FindPulseSink(PulseConnection *connection, uint32_t index, const char *name,
                      PulseSinkFacts *facts);
