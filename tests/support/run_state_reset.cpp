/*
 * Both functions work on the shared g_runState, and a failed check reports the two flags or else
 * the first handle that is not idle.
 */
#include "support/run_state_reset.h"

#include <utility>

#include "run/run_state.h"

// Only overwrites the fields: no thread is stopped and no handle closed, so end a run before
// calling this.
void ResetRunState() {
    g_runState.running = 0;
    g_runState.captureEnabled = 0;
    g_runState.channels = 0;
    g_runState.bitsPerSample = 0;
    g_runState.sampleRate = 0;
    g_runState.vibEvent = INVALID_HANDLE_VALUE;
    g_runState.captureThread = INVALID_HANDLE_VALUE;
    g_runState.vibrationThread = INVALID_HANDLE_VALUE;
    g_runState.padSlot = NO_PAD;
}

::testing::AssertionResult RunIsIdle() {
    if (g_runState.running != 0 || g_runState.captureEnabled != 0)
        return ::testing::AssertionFailure() << "running " << g_runState.running
                                             << ", captureEnabled " << g_runState.captureEnabled;
    const std::pair<const char *, HANDLE> handles[] = {
        {"vibEvent", g_runState.vibEvent},
        {"captureThread", g_runState.captureThread},
        {"vibrationThread", g_runState.vibrationThread},
    };
    // Only -1 counts as no handle, so a 0 left by a failed creation is reported too.
    for (const auto &[name, handle] : handles)
        if (handle != INVALID_HANDLE_VALUE)
            return ::testing::AssertionFailure() << name << " is " << handle << ", not -1";
    return ::testing::AssertionSuccess();
}
