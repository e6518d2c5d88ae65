#pragma once
// Puts g_runState back to how a process starts, so each test begins idle, and tells what a run
// left behind.

#include <string>

void ResetRunState();

// Empty when no run is active (running and captureEnabled 0, the four handles -1); otherwise
// what is still set.
std::string RunStateLeftover();
