#pragma once
// Runs driven the way the window drives them: ToggleRun on a dialog that has only the Start/Stop
// button. Also the session process of the benchmarks that measure the system's own CPU time and
// memory: a benchmark's executable started again with kSessionFlag (see MeasuredProcess) runs
// one whole run with a virtual gamepad of its own and nothing else.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "measured_process.h"
#include "platform/window.h"

// The window as far as the run controller sees it.
class ButtonDialog final : public DialogItems {
public:
    BOOL SetItemText(int id, const wchar_t *text) override;
    std::wstring ButtonText() const;

private:
    mutable std::mutex mutex_;
    std::wstring buttonText_ = L"Start";
};

inline constexpr const char *kSessionFlag = "--thrumlet-session";

// Returns at once unless argv holds kSessionFlag. Otherwise runs the session and ends the process:
// attaches a virtual gamepad, presses Start, writes "ready" on its standard output, runs until its
// standard input ends, presses Stop, writes "pulses N" (the "on" commands the pad received) and
// exits 0; exit 1 when the pad could not be attached. Call it first thing in main.
void ServeSessionIfAsked(int argc, char **argv);

// The benchmark's side of a session process started with kSessionFlag: whether it started and
// wrote "ready" in time.
bool SessionReady(MeasuredProcess &session, std::chrono::milliseconds within);
// Ends the session's standard input, which stops its run, and reads the "on" commands its pad
// received from its "pulses N"; nothing when that line did not come in time. The caller reaps it.
std::optional<long> EndSession(MeasuredProcess &session, std::chrono::milliseconds within);
