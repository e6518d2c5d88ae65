#pragma once
// Turns a run on and off from the window thread: the vibration event and the two workers are
// created when a run starts and stopped, joined and closed, in a fixed order, when it ends.

#include "platform/window.h"
#include "run/start_stop_control.h"

// The Start/Stop button's action: starts a run when idle, stops the active one otherwise, and
// relabels the button (control IDC_START_STOP) first.
void ToggleRun(HWND dialog);

// Creates "VIB_EVENT" and the run's unnamed stop event, sets captureEnabled and starts the
// capture and pulse workers. Returns 0.
int StartWorkers();

// Clears captureEnabled, sets the stop event, joins both workers and closes every handle,
// leaving them at -1. Does nothing when no run is active. Returns 0.
int StopWorkers();

// The stop used when the window goes away: clears running if set, then StopWorkers.
void EndRun();
