#pragma once
// When the pulse worker would rumble, given the moments the capture worker hands it packets: a
// packet that sets the event while the motors are idle starts a 100 ms pulse at once; sets that
// come while a pulse runs leave the auto-reset event set once, so they give one further pulse
// starting the moment the running one ends. A packet of digital silence makes the capture worker
// switch the motors off at once, which cuts a running pulse short; the worker still sleeps out
// its 100 ms before it serves the next set.
//
// Times are frame numbers at the sound's rate, counted from its first frame.

#include <cstdint>
#include <vector>

struct ScheduledPulse {
    int64_t start;     // the "on" command
    int64_t end;       // the pulse worker's "off" command, start + the pulse length
    int64_t motorsOff; // end, or earlier when a silent packet switched the motors off first

    bool operator==(const ScheduledPulse &) const = default;
};

struct PulseSchedule {
    int64_t pulseFrames = 0; // the pulse length at the sound's rate
    std::vector<ScheduledPulse> pulses;
    bool setPending = false; // the event was set while the last pulse ran
};

// A schedule for pulses of pulseFrames frames.
PulseSchedule MakePulseSchedule(int64_t pulseFrames);

// One packet handed over at frame at (never earlier than the previous packet's): fired when the
// detector set the event on it, silent when it was all digital silence.
void ScheduleAfterPacket(PulseSchedule &schedule, int64_t at, bool fired, bool silent);

// The sound has ended: a set still pending becomes its pulse.
void FinishSchedule(PulseSchedule &schedule);

// Frames during which the motors run, summed over the pulses.
int64_t MotorFrames(const PulseSchedule &schedule);
