#include "checks/run_state_reset.h"

#include <sstream>
#include <utility>

#include "run/run_state.h"

void ResetRunState() {
    g_runState.running = 0;
    g_runState.captureEnabled = 0;
    g_runState.channels = 0;
    g_runState.bitsPerSample = 0;
    g_runState.sampleRate = 0;
    g_runState.vibEvent = INVALID_HANDLE_VALUE;
    g_runState.stopEvent = INVALID_HANDLE_VALUE;
    g_runState.captureThread = INVALID_HANDLE_VALUE;
    g_runState.vibrationThread = INVALID_HANDLE_VALUE;
    g_runState.padSlot = NO_PAD;
}

std::string RunStateLeftover() {
    std::ostringstream leftover;
    if (g_runState.running != 0 || g_runState.captureEnabled != 0) {
        leftover << "running " << g_runState.running << ", captureEnabled "
                 << g_runState.captureEnabled;
        return leftover.str();
    }
    const std::pair<const char *, HANDLE> handles[] = {
        {"vibEvent", g_runState.vibEvent},
        {"stopEvent", g_runState.stopEvent},
        {"captureThread", g_runState.captureThread},
        {"vibrationThread", g_runState.vibrationThread},
    };
    for (const auto &[name, handle] : handles)
        if (handle != INVALID_HANDLE_VALUE) {
            leftover << name << " is " << handle << ", not -1";
            return leftover.str();
        }
    return {};
}
