/*
 * Plays the controller's part for one scan on the calling thread: it fills the shared run state,
 * runs the detector and reads the outcome from the event.
 */
#include "checks/armed_detector.h"

#include "checks/run_state_reset.h"
#include "run/run_state.h"

bool DetectTransientInArmedRun(const uint8_t *data, int32_t length, const TransientFormat &format) {
    ResetRunState();
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_runState.bitsPerSample = format.bitsPerSample;
    g_runState.channels = format.channels;
    g_runState.sampleRate = format.sampleRate;
    g_runState.vibEvent = event;
    g_runState.running = 1;
    DetectTransient(data, length);
    // The zero timeout only polls; an event set during the scan stays signalled until this wait
    // takes it.
    const bool fired = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    ResetRunState();
    return fired;
}
