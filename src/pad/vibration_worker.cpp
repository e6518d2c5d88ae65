#include "pad/vibration_worker.h"

#include "pad/gamepad.h"
#include "run/run_state.h"

namespace {

constexpr WORD kPulseStrength = 65535;
constexpr DWORD kPulseLengthMs = 100;
// A wait that fails returns at once (the event could not be created); pausing this long before
// the next one keeps the worker from spinning while still noticing a stop quickly.
constexpr DWORD kFailedWaitPauseMs = 10;
// Without a usable stop event a stop shows only in running, so the vibration event is waited on
// in slices this long.
constexpr DWORD kStopPollMs = 10;

enum class Wake { Pulse, Stop, Again, Failed };

// The next set of the vibration event, or the run's stop event, whichever comes first. The stop
// is listed first: when both are set the wait takes the stop's (the lowest set index wins) and
// the request stays in the event for another worker.
Wake WaitForWake(HANDLE event, HANDLE stop) {
    if (stop != INVALID_HANDLE_VALUE && stop != nullptr) { // -1 would name this process
        const HANDLE both[] = {stop, event};
        const DWORD result = WaitForMultipleObjects(2, both, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0)
            return Wake::Stop;
        if (result == WAIT_OBJECT_0 + 1)
            return Wake::Pulse;
    }
    const DWORD result = WaitForSingleObject(event, kStopPollMs);
    if (result == WAIT_OBJECT_0)
        return Wake::Pulse;
    return result == WAIT_TIMEOUT ? Wake::Again : Wake::Failed;
}

} // namespace

DWORD WINAPI VibrationThreadProc(LPVOID) {
    if (g_runState.running == 0)
        return 0;
    for (;;) {
        const HANDLE event = g_runState.vibEvent;
        if (event == INVALID_HANDLE_VALUE)
            return 0;
        const Wake wake = WaitForWake(event, g_runState.stopEvent);
        if (wake == Wake::Stop)
            return 0;
        if (g_runState.running == 0) {
            // A request met by the stop: never served here, and set again so that a worker still
            // running, in this process or another, serves it. The stop itself never sets the
            // vibration event, so this set is always somebody's request.
            if (wake == Wake::Pulse)
                SetEvent(event);
            return 0;
        }
        if (wake == Wake::Pulse) {
            SetPadVibration(kPulseStrength);
            Sleep(kPulseLengthMs); // also without a gamepad
            SetPadVibration(0);
        } else if (wake == Wake::Failed) {
            Sleep(kFailedWaitPauseMs);
        }
        if (g_runState.running == 0)
            return 0;
    }
}
