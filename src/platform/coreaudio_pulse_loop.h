#pragma once
// A main loop for the sound server's client library that runs only when its owner turns it, on
// the calling thread. Unlike the library's own loop it needs no wake-up pipe (nothing ever
// wakes it from another thread), so handing over a packet costs one poll of the connection's
// socket and the reads it needs, not a write and a read of a pipe for every event the library
// arms; a capture that looks for packets every 5 ms pays that price two hundred times a second.
//
// Time events get absolute wall-clock times, as the library gives them to a loop that is not
// its own.

#include <pulse/mainloop-api.h>

struct PulseLoop;

// nullptr when out of memory. Adding an event when out of memory gives a null event.
PulseLoop *NewPulseLoop();
// Frees every event still registered, calling their destroy callbacks.
void FreePulseLoop(PulseLoop *loop);
pa_mainloop_api *PulseLoopApi(PulseLoop *loop);

// Dispatches what is ready: enabled deferred events, then sockets that are ready and timers
// that are due, waiting up to timeoutMs (0: not at all, -1: no limit) for the first of these
// unless deferred events ran. The number of sockets and timers dispatched; -1 when the poll
// failed, or when called from a callback of this loop's own (nothing is dispatched then).
int TurnPulseLoop(PulseLoop *loop, int timeoutMs);
// Whether a deferred event waits for the next turn.
bool PulseLoopHasDeferred(const PulseLoop *loop);
