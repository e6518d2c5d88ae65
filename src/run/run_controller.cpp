#include "run/run_controller.h"

#include "audio/loopback_capture.h"
#include "pad/vibration_worker.h"
#include "run/run_state.h"

void ToggleRun(HWND dialog) {
    if (InterlockedCompareExchange(&g_runState.running, 1, 0) == 0) {
        SetDlgItemTextW(dialog, IDC_START_STOP, L"Stop");
        ProbeMixFormat(dialog);
        StartWorkers();
    } else {
        SetDlgItemTextW(dialog, IDC_START_STOP, L"Start");
        InterlockedCompareExchange(&g_runState.running, 0, 1);
        StopWorkers();
    }
}

// No result is tested: a failed creation stores 0 and the run counts as active all the same.
int StartWorkers() {
    g_runState.vibEvent = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
    g_runState.stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_runState.captureEnabled = 1;
    g_runState.captureThread = CreateThread(nullptr, 0, CaptureThreadProc, nullptr, 0, nullptr);
    g_runState.vibrationThread = CreateThread(nullptr, 0, VibrationThreadProc, nullptr, 0, nullptr);
    return 0;
}

namespace {
void Close(std::atomic<HANDLE> &handle) {
    if (handle.load() == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(handle.load());
    handle = INVALID_HANDLE_VALUE;
}

void JoinAndClose(std::atomic<HANDLE> &thread) {
    if (thread.load() == INVALID_HANDLE_VALUE)
        return;
    WaitForSingleObject(thread.load(), INFINITE);
    Close(thread);
}
} // namespace

// running is already 0 here. The pulse worker is woken through the run's own stop event, never
// through "VIB_EVENT": another process's worker could take that set, pulsing for it, and leave
// this one waiting and the join below hanging. The capture worker is joined first and the events
// closed last, so no worker ever uses a closed event.
int StopWorkers() {
    g_runState.captureEnabled = 0;
    if (g_runState.stopEvent.load() != INVALID_HANDLE_VALUE)
        SetEvent(g_runState.stopEvent.load());
    JoinAndClose(g_runState.captureThread);
    JoinAndClose(g_runState.vibrationThread);
    Close(g_runState.vibEvent);
    Close(g_runState.stopEvent);
    return 0;
}

void EndRun() {
    InterlockedCompareExchange(&g_runState.running, 0, 1);
    StopWorkers();
}
