#pragma once
// Puts g_runState back to how a process starts, so each test begins idle, and checks that a run
// left it idle.

#include <gtest/gtest.h>

void ResetRunState();

// Passes when no run is active: running and captureEnabled 0, the three handles -1.
::testing::AssertionResult RunIsIdle();
