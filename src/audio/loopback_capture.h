#pragma once
// The two routines that reach the default output device: the mix-format probe run at each start
// and the capture worker that feeds every loopback packet to the transient detector. Both are
// thin wrappers over g_runState around the engines below, which another listener (one that
// counts what a run would do, without being one) drives with its own flag and sink.

#include <atomic>

#include "platform/coreaudio.h"
#include "platform/kernel.h"
#include "platform/window.h"

// Where the capture loop hands what it takes. Each function gets context.
struct CaptureSink {
    // An ordinary packet, read in place while the stream lends it.
    void (*packet)(void *context, const BYTE *data, int32_t bytes);
    // A packet flagged silent, or too large to be scanned: its data is not looked at.
    void (*silent)(void *context);
    // The loop ends: after the stream is released on a requested stop, before it on a failure.
    void (*ended)(void *context);
    void *context;
};

// The default render device's mix format (its fixed part) into *format, acquired and released
// as the probe does. 0 when filled, -1 otherwise (*format untouched).
int ReadMixFormat(WAVEFORMATEX *format);

// The capture worker's whole life on the calling thread: opens the default render device's
// loopback stream, polls it every 5 ms and hands every packet to sink until keepGoing is 0.
// 1 after that stop, -1 (0xFFFFFFFF) after a failure.
DWORD CaptureLoopback(const std::atomic<LONG> &keepGoing, const CaptureSink &sink);

// Copies the default render device's channel count, rate and bits per sample into g_runState.
// Returns 0 when stored, -1 otherwise (g_runState unchanged). The dialog is not used.
int ProbeMixFormat(HWND dialog);

// The capture worker. Exit code 1 after a requested stop, -1 (0xFFFFFFFF) after a failure.
DWORD WINAPI CaptureThreadProc(LPVOID parameter);
