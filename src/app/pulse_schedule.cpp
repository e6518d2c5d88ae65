/*
 * Replays an auto-reset event against a worker that is busy for one pulse at a time. The state is
 * the end of the last pulse and one pending flag, so several sets during a pulse merge into one.
 */
#include "pulse_schedule.h"

namespace {

void StartPulse(PulseSchedule &schedule, int64_t at) {
    schedule.pulses.push_back({at, at + schedule.pulseFrames});
}

// The pending set is served as soon as the pulse before it has ended.
void ServePendingBy(PulseSchedule &schedule, int64_t at) {
    // A set is left pending only while a pulse exists, so back() has an element whenever it is
    // reached.
    if (schedule.setPending && at >= schedule.pulses.back().end) {
        schedule.setPending = false;
        StartPulse(schedule, schedule.pulses.back().end);
    }
}

} // namespace

PulseSchedule MakePulseSchedule(int64_t pulseFrames) {
    PulseSchedule schedule;
    schedule.pulseFrames = pulseFrames;
    return schedule;
}

void ScheduleAfterPacket(PulseSchedule &schedule, int64_t at, bool fired) {
    // Served before this packet's own set: if a pulse ends at 5040 with a set pending, a packet
    // firing at 5040 starts the next pulse and leaves a new set pending.
    ServePendingBy(schedule, at);
    if (!fired)
        return;
    const bool pulsing = !schedule.pulses.empty() && at < schedule.pulses.back().end;
    if (pulsing)
        schedule.setPending = true;
    else
        StartPulse(schedule, at);
}

void FinishSchedule(PulseSchedule &schedule) {
    if (!schedule.pulses.empty())
        ServePendingBy(schedule, schedule.pulses.back().end);
}

int64_t MotorFrames(const PulseSchedule &schedule) {
    int64_t frames = 0;
    for (const ScheduledPulse &pulse : schedule.pulses)
        frames += pulse.end - pulse.start;
    return frames;
}
