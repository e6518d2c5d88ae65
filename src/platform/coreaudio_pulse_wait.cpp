/*
 * Waits are built from repeated loop turns on the calling thread, with the condition, the context
 * and the deadline checked afresh before each turn. The operation wait uses the same loop with the
 * operation's state as its condition, then gives up its reference.
 */
#include "platform/coreaudio_pulse_wait.h"

#include <algorithm>
#include <climits>

namespace {

bool ContextGone(pa_context *context) {
    const pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

// Whole milliseconds until deadline, rounded up so that a turn does not end just before it.
long long MillisecondsUntil(PulseDeadline deadline) {
    const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(
                               deadline - std::chrono::steady_clock::now())
                               .count();
    // 1500 microseconds give (1500 + 999) / 1000 = 2 ms; rounding down would turn a last 400 into
    // 0, which the caller takes as expired.
    return remaining <= 0 ? 0 : (remaining + 999) / 1000;
}

} // namespace

bool TurnPulseLoopUntil(PulseLoop *loop, pa_context *context, PulseDeadline deadline,
                        bool (*done)(void *), void *state, int sliceMs) {
    // Asked first, so a condition that already holds wins over a failed context or a past
    // deadline.
    while (!done(state)) {
        if (ContextGone(context))
            return false;
        long long waitMs = MillisecondsUntil(deadline);
        if (waitMs <= 0)
            return false;
        if (sliceMs >= 0)
            waitMs = std::min<long long>(waitMs, sliceMs);
        if (TurnPulseLoop(loop, static_cast<int>(std::min<long long>(waitMs, INT_MAX))) < 0)
            return false;
    }
    return true;
}

bool AwaitPulseLoopOperation(PulseLoop *loop, pa_context *context, pa_operation *operation,
                             PulseDeadline deadline) {
    if (!operation)
        return false;
    const bool finished = TurnPulseLoopUntil(loop, context, deadline, [operation] {
        return pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
    });
    // A cancelled operation also stops running, so having finished is not yet success.
    const bool done = finished && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!finished)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}
