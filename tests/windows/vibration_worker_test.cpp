// The pulse worker on the system's own threads and event: the stop sequence's wake-up ends it,
// whatever sets came before (each a 100 ms pulse, silent without a controller).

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

} // namespace
