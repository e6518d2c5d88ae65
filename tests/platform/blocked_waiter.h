#pragma once
// A thread of this process blocked in a wait on events, for the tests that release it from
// elsewhere (another thread, the tool, a process killed half-way).

#include <sys/types.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel.h"

class BlockedWaiter {
public:
    // Waits on the events (one: WaitForSingleObject, several: WaitForMultipleObjects) for up to
    // milliseconds on a thread of its own; returns once that thread sleeps in the kernel, or
    // after 5 s (Asleep() then says false).
    BlockedWaiter(std::vector<HANDLE> events, DWORD milliseconds);
    ~BlockedWaiter(); // joins the thread: the test must have released it by then
    BlockedWaiter(const BlockedWaiter &) = delete;
    BlockedWaiter &operator=(const BlockedWaiter &) = delete;

    bool Asleep() const { return asleep_; }
    bool Returned() const { return returned_; }
    // Waits for the wait to return; its result.
    DWORD Result();

private:
    std::vector<HANDLE> events_;
    std::atomic<DWORD> result_{WAIT_FAILED};
    std::atomic<bool> returned_{false};
    std::atomic<pid_t> id_{0};
    bool asleep_ = false;
    std::thread thread_;
};
