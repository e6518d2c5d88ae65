// The pulse worker on the system's own threads and events: the stop sequence's wake-up ends it,
// whatever sets came before (each a 100 ms pulse, silent without a controller), and a request
// that meets the stop is left in the event.

#include <gtest/gtest.h>

#include "checks/run_checks.h"
#include "pad/vibration_worker.h"
#include "run/run_state.h"

namespace {

constexpr DWORD kBoundMs = 60000; // generous: the machine may be loaded

class VibrationWorker : public ArmedRunState<> {
protected:
    void SetUp() override {
        ArmedRunState::SetUp();
        if (HasFatalFailure())
            return;
        worker_ = CreateThread(nullptr, 0, VibrationThreadProc, nullptr, 0, nullptr);
        ASSERT_NE(worker_, nullptr);
    }
    void TearDown() override {
        InterlockedCompareExchange(&g_runState.running, 0, 1);
        SetEvent(event_);
        if (worker_) {
            WaitForSingleObject(worker_, kBoundMs);
            CloseHandle(worker_);
        }
        ArmedRunState::TearDown();
    }

    // The stop sequence's part for this worker: clear running, then one set.
    DWORD Stop() {
        InterlockedCompareExchange(&g_runState.running, 0, 1);
        SetEvent(event_);
        return WaitForSingleObject(worker_, kBoundMs);
    }

    HANDLE worker_ = nullptr;
};

// With running cleared before the wake-up, the worker ends without a pulse, whether it was
// waiting or pulsing for earlier sets.
TEST_F(VibrationWorker, StopEndsItWithExitCodeZero) {
    for (int sets : {0, 1, 10}) {
        for (int i = 0; i < sets; ++i)
            EXPECT_TRUE(SetEvent(event_));
        ASSERT_EQ(Stop(), WAIT_OBJECT_0) << sets;
        DWORD exitCode = STILL_ACTIVE;
        EXPECT_TRUE(GetExitCodeThread(worker_, &exitCode));
        EXPECT_EQ(exitCode, 0u) << sets;
        CloseHandle(worker_);
        InterlockedCompareExchange(&g_runState.running, 1, 0);
        worker_ = CreateThread(nullptr, 0, VibrationThreadProc, nullptr, 0, nullptr);
        ASSERT_NE(worker_, nullptr);
    }
}

// A request met by the stop (running cleared, the stop event not yet set) is not served: the
// worker ends and the request stays in the event for a worker still running.
TEST_F(VibrationWorker, ARequestMetByTheStopIsLeftForAnotherWorker) {
    // Time to reach its wait; a worker slower than that ends at its first look at running and
    // leaves the request just the same.
    Sleep(300);
    InterlockedCompareExchange(&g_runState.running, 0, 1);
    EXPECT_TRUE(SetEvent(event_));
    ASSERT_EQ(WaitForSingleObject(worker_, kBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0) << "the request was dropped";
}

// A stop and a request both set when the worker next looks (the first set's pulse keeps it
// away, or it has not looked yet): the stop wins and the request is left in the event.
TEST_F(VibrationWorker, AStopAndARequestSetTogetherEndItAndLeaveTheRequest) {
    EXPECT_TRUE(SetEvent(event_));
    EXPECT_TRUE(SetEvent(stop_));
    EXPECT_TRUE(SetEvent(event_));
    ASSERT_EQ(WaitForSingleObject(worker_, kBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0) << "the request was taken";
    EXPECT_EQ(WaitForSingleObject(stop_, 0), WAIT_TIMEOUT);
}

} // namespace
