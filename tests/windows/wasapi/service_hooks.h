#pragma once
// Two of the system's services as this test program links them in place of the Windows DLLs'
// (a definition in the program wins over the import library's): a gamepad in slot 0 that records
// every vibration command, because Wine offers no controller whose motors a test could read; and
// Sleep, counted per thread, so that a test can tell how many polls a worker began.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

struct PadCommand {
    WORD left;
    WORD right;
    std::chrono::steady_clock::time_point at;
};

// Every XInputSetState to slot 0 since the last ForgetPadCommands, in order.
std::vector<PadCommand> PadCommands();
void ForgetPadCommands();

// Sleeps begun by the thread of this id since the program started.
long SleepsBegunBy(DWORD threadId);

// From this call on, the sleeps the thread of this id begins while flag reads 0 are counted
// (SleepsBegunAfterClearing): the flag is read as each sleep begins, on that thread, so the count
// says how many polls a loop that tests the flag between them began after it was cleared, however
// late the test comes to look.
void WatchFlagInSleepsOf(DWORD threadId, const std::atomic<LONG> &flag);
long SleepsBegunAfterClearing(DWORD threadId);

// The next time the thread of this id begins a sleep, action runs on it first; so a flag that a
// loop tests between its sleeps can be changed while the loop is known to be asleep.
void RunInNextSleepOf(DWORD threadId, std::function<void()> action);
