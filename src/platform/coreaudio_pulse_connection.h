#pragma once
// One connection to the sound server, driven on the calling thread: the backend owns no thread.
// A main loop of its own (see PulseLoop) is turned only inside the backend's own calls, under
// the lock that guards the connection, and never while a record packet is held in place (see
// pumpBlocked).
//
// Why no threaded main loop: a packet handed out in place stays locked in the library until it
// is dropped. If the server dies meanwhile, the library's loop thread copies every shared block
// out of the server's memory and waits for such locks to end, holding the loop lock the
// caller needs to drop the packet: both would wait forever. Here nothing runs the loop while a
// packet is held, so that wait cannot begin.

#include <atomic>
#include <cstdint>
#include <mutex>

#include <pulse/pulseaudio.h>

#include "platform/coreaudio_pulse_loop.h"
#include "platform/kernel.h"

struct PulseConnection {
    // Serialises all use of a connection that several objects share; a connection with one
    // owner may be guarded by that owner's lock instead.
    std::mutex mutex;
    PulseLoop *loop = nullptr;
    pa_context *context = nullptr;
    // Set while a peeked record packet of this connection is held: the loop must not run.
    bool pumpBlocked = false;
    std::atomic<ULONG> references{1};
};

// What is known of one sink. Names are owned (malloc) and freed by FreeSinkFacts.
struct PulseSinkFacts {
    uint32_t index = PA_INVALID_INDEX;
    char *name = nullptr;
    char *monitorSource = nullptr;
    pa_sample_spec spec{};
    pa_channel_map channelMap{};
};

enum class PulseLookup { Found, Missing, ServerGone };

// How long the backend waits for any one answer of the server.
inline constexpr int kPulseAnswerTimeoutMs = 5000;

// Connects to the server the client library is configured for, without ever spawning one.
// nullptr when no server answers. The result holds one reference.
PulseConnection *OpenPulseConnection(const char *clientName);
void AddRefPulseConnection(PulseConnection *connection);
// Disconnects and frees everything at the last reference.
void ReleasePulseConnection(PulseConnection *connection);

// The functions below expect the caller to hold the lock that guards the connection.

// Handles whatever the server has sent, without waiting; does nothing while pumpBlocked.
void PumpPulseConnection(PulseConnection *connection);
// True while the connection to the server stands (after pumping).
bool PulseConnectionAlive(PulseConnection *connection);

// Runs the loop until done() holds, the connection fails or the time-out passes. False unless
// done() held. Never runs while pumpBlocked.
template <typename Done>
bool AwaitPulse(PulseConnection *connection, Done done, int timeoutMs = kPulseAnswerTimeoutMs);
bool AwaitPulseDeadline(PulseConnection *connection, bool (*done)(void *), void *state,
                        int timeoutMs);

template <typename Done> bool AwaitPulse(PulseConnection *connection, Done done, int timeoutMs) {
    return AwaitPulseDeadline(
        connection, [](void *state) { return (*static_cast<Done *>(state))(); }, &done, timeoutMs);
}

// Waits for operation to finish and unreferences it; cancels it on a time-out or failure.
bool AwaitPulseOperation(PulseConnection *connection, pa_operation *operation);

PulseLookup LookUpDefaultSink(PulseConnection *connection, PulseSinkFacts *facts);
// The sink of that index, provided it still carries that name.
PulseLookup LookUpSink(PulseConnection *connection, uint32_t index, const char *name,
                       PulseSinkFacts *facts);
void FreeSinkFacts(PulseSinkFacts *facts);
