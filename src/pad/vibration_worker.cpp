#include "pad/vibration_worker.h"

#include "pad/gamepad.h"
#include "run/run_state.h"

namespace {

constexpr WORD kPulseStrength = 65535;
constexpr DWORD kPulseLengthMs = 100;
// A wait that fails returns at once (the event could not be created); pausing this long before
// the next one keeps the worker from spinning while still noticing a stop quickly.
constexpr DWORD kFailedWaitPauseMs = 10;

} // namespace

DWORD WINAPI VibrationThreadProc(LPVOID) {
    if (g_runState.running == 0)
        return 0;
    for (;;) {
        const HANDLE event = g_runState.vibEvent;
        if (event == INVALID_HANDLE_VALUE)
            return 0;
        const DWORD result = WaitForSingleObject(event, INFINITE);
        if (g_runState.running == 0)
            return 0; // the stop sequence's own set, never a pulse request
        if (result == WAIT_OBJECT_0) {
            SetPadVibration(kPulseStrength);
            Sleep(kPulseLengthMs); // also without a gamepad
            SetPadVibration(0);
        } else {
            Sleep(kFailedWaitPauseMs);
        }
        if (g_runState.running == 0)
            return 0;
    }
}
