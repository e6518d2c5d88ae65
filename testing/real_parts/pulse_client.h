#pragma once
// What every test client of the sound server here shares: a private loop, the backend's own,
// driven by hand on the client's own thread, a context connected to the server the environment
// names, and one stream on it. Each helper runs on that thread only.

#include <atomic>
#include <chrono>

#include <pulse/pulseaudio.h>

#include "platform/coreaudio_pulse_loop.h"
#include "platform/coreaudio_pulse_wait.h"

struct PulseClient {
    PulseClient() = default;
    PulseClient(const PulseClient &) = delete;
    PulseClient &operator=(const PulseClient &) = delete;

    PulseLoop *loop = NewPulseLoop();
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    // Bounds how long one slice of the loop waits for something to do.
    int sliceMs = 20;
};

// One slice of the loop; false when the loop failed.
bool RunSlice(const PulseClient &client);

// Whether the context, or the stream when there is one, failed or ended.
bool Gone(const PulseClient &client);

// Runs the loop until done() holds; false on the deadline, on a stop, when the context failed or
// when the loop failed.
template <typename Done>
bool RunUntil(const PulseClient &client, std::chrono::steady_clock::time_point deadline,
              const std::atomic<bool> &stopping, Done done) {
    bool held = false;
    TurnPulseLoopUntil(
        client.loop, client.context, deadline, [&] { return (held = done()) || stopping; },
        client.sliceMs);
    return held;
}

// Connects a context named name; false when the server refused or did not answer in time.
bool ConnectContext(PulseClient &client, const char *name,
                    std::chrono::steady_clock::time_point deadline,
                    const std::atomic<bool> &stopping);

// Waits until the stream, just connected, is ready.
bool WaitUntilStreamReady(const PulseClient &client, std::chrono::steady_clock::time_point deadline,
                          const std::atomic<bool> &stopping);

// Disconnects and frees the stream, the context and the loop.
void Close(PulseClient &client);
