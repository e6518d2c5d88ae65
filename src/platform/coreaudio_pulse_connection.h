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

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <pulse/pulseaudio.h>

#include "platform/coreaudio_pulse_loop.h"
#include "platform/ref_counted.h"

struct PulseConnection {
    // Serialises all use of a connection that several objects share; a connection with one
    // owner may be guarded by that owner's lock instead.
    std::mutex mutex;
    PulseLoop *loop = nullptr;
    pa_context *context = nullptr;
    // Set while a peeked record packet of this connection is held: the loop must not run.
    bool pumpBlocked = false;
    ReferenceCount references;
};

// A copy of a name the server gave. Copying can fail (nullptr) but never throws.
struct FreeName {
    void operator()(char *name) const { std::free(name); }
};
using PulseName = std::unique_ptr<char, FreeName>;
PulseName CopyPulseName(const char *name);

// What is known of one sink.
struct PulseSinkFacts {
    uint32_t index = PA_INVALID_INDEX;
    PulseName name;
    PulseName monitorSource;
    pa_sample_spec spec{};
    pa_channel_map channelMap{};
};

enum class PulseLookup { Found, Missing, ServerGone };

// The application name the server shows for every connection and record stream of the backend.
inline constexpr const char *kPulseClientName = "Thrumlet";

// How long the backend waits for any one answer of the server.
inline constexpr int kPulseAnswerTimeoutMs = 5000;

// Connects to the server the client library is configured for, without ever spawning one.
// nullptr when no server answers. The result holds one reference.
PulseConnection *OpenPulseConnection();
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

// Facts are filled only when the result is Found.
PulseLookup LookUpDefaultSink(PulseConnection *connection, PulseSinkFacts *facts);
// The sink of that index, provided it still carries that name.
PulseLookup LookUpSink(PulseConnection *connection, uint32_t index, const char *name,
                       PulseSinkFacts *facts);
