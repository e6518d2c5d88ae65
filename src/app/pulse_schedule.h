#pragma once
// When the pulse worker would rumble, given the moments the capture worker hands it packets: a
// packet that sets the event while the motors are idle starts a 100 ms pulse at once; sets that
// come while a pulse runs leave the auto-reset event set once, so they give one further pulse
// starting the moment the running one ends. Packets of digital silence are data like any other:
// the sound server hands them over unflagged, so they never cut a pulse short.
//
// Times are frame numbers at the sound's rate, counted from its first frame.

#include <cstdint>
#include <vector>

struct ScheduledPulse {
    int64_t start; // the "on" command
    int64_t end;   // the pulse worker's "off" command, start + the pulse length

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
// detector set the event on it.
void ScheduleAfterPacket(PulseSchedule &schedule, int64_t at, bool fired);

// The sound has ended: a set still pending becomes its pulse.
void FinishSchedule(PulseSchedule &schedule);

// Frames during which the motors run, summed over the pulses.
int64_t MotorFrames(const PulseSchedule &schedule);
