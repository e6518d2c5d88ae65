#pragma once
// Waiting on a PulseLoop: turning it until a condition holds, the context fails or a deadline
// passes, and waiting for one operation of the sound server. The backend's connections and the
// test clients of the sound server wait through these.

#include <chrono>

#include <pulse/context.h>
#include <pulse/operation.h>

#include "platform/coreaudio_pulse_loop.h"

using PulseDeadline = std::chrono::steady_clock::time_point;

// A turn may wait as long as the deadline allows.
inline constexpr int kPulseWholeWait = -1;

// Turns loop until done(state) holds. False when context fails or ends first, when the deadline
// passes first (a deadline already past still lets done() be asked once) or when a turn fails.
// With sliceMs no turn waits longer than that, so that done() also sees what other threads
// change.
bool TurnPulseLoopUntil(PulseLoop *loop, pa_context *context, PulseDeadline deadline,
                        bool (*done)(void *), void *state, int sliceMs = kPulseWholeWait);

template <typename Done>
bool TurnPulseLoopUntil(PulseLoop *loop, pa_context *context, PulseDeadline deadline, Done done,
                        int sliceMs = kPulseWholeWait) {
    return TurnPulseLoopUntil(
        loop, context, deadline, [](void *state) { return (*static_cast<Done *>(state))(); }, &done,
        sliceMs);
}

// Turns loop until operation has finished, then unreferences it; cancels it first when the wait
// ended without it, so that its callback never runs. True when the operation was done; false
// also for a null operation (the request could not be made).
bool AwaitPulseLoopOperation(PulseLoop *loop, pa_context *context, pa_operation *operation,
                             PulseDeadline deadline);
