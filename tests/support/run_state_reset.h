#pragma once
// Puts g_runState back to how a process starts, so each test begins idle.

void ResetRunState();
