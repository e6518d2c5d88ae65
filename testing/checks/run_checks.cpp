#include "checks/run_checks.h"

#include <future>
#include <string>

::testing::AssertionResult RunIsIdle() {
    const std::string leftover = RunStateLeftover();
    if (!leftover.empty())
        return ::testing::AssertionFailure() << leftover;
    return ::testing::AssertionSuccess();
}

void StopWithin(const std::function<void()> &stop, std::chrono::milliseconds bound) {
    std::future<void> stopped = std::async(std::launch::async, stop);
    if (stopped.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << "the stop did not return within " << bound.count() << " ms";
        g_runState.running = 0;
        SetEvent(g_runState.vibEvent.load());
        SetEvent(g_runState.stopEvent.load());
    }
    stopped.get();
}
