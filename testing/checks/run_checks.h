#pragma once
// GoogleTest's side of a run: the idle check, a stop that must return within a bound, and the
// fixture for code that runs inside an armed run (the detector, the pulse worker).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "checks/run_state_reset.h"
#include "run/run_state.h"

// Passes when no run is active: running and captureEnabled 0, the four handles -1.
::testing::AssertionResult RunIsIdle();

// Runs stop (a ToggleRun or EndRun) off the calling thread and fails the test if it has not
// returned within bound. A stop that hangs there is then helped along (running cleared, both
// events set) so that the test can end; its worker's own bugs show as failures, not as a hang.
void StopWithin(const std::function<void()> &stop, std::chrono::milliseconds bound);

// A run as the controller leaves it armed, without its workers: the state reset, fresh unnamed
// auto-reset events stored as vibEvent and stopEvent, running set. Torn down to idle again.
// Base is the GoogleTest fixture to derive from (::testing::TestWithParam<...> for a table).
template <typename Base = ::testing::Test> class ArmedRunState : public Base {
protected:
    void SetUp() override {
        ResetRunState();
        event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        stop_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(event_, nullptr);
        ASSERT_NE(stop_, nullptr);
        g_runState.vibEvent = event_;
        g_runState.stopEvent = stop_;
        g_runState.running = 1;
    }
    void TearDown() override {
        CloseHandle(event_);
        CloseHandle(stop_);
        ResetRunState();
    }

    HANDLE event_ = nullptr;
    HANDLE stop_ = nullptr;
};
