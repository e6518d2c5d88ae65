#include "support/run_state_reset.h"

#include "run/run_state.h"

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
