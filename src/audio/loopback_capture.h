#pragma once
// The two routines that reach the default output device: the mix-format probe run at each start
// and the capture worker that feeds every loopback packet to the transient detector.

#include "platform/kernel.h"
#include "platform/window.h"

// Copies the default render device's channel count, rate and bits per sample into g_runState.
// Returns 0 when stored, -1 otherwise (g_runState unchanged). The dialog is not used.
int ProbeMixFormat(HWND dialog);

// The capture worker. Exit code 1 after a requested stop, -1 (0xFFFFFFFF) after a failure.
DWORD WINAPI CaptureThreadProc(LPVOID parameter);
