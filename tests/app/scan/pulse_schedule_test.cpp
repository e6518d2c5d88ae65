// The pulse worker's timing as the scan tool applies it: idle sets start a pulse, sets during a
// pulse collapse into one more right after it.

#include "pulse_schedule.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Feeds made-up packets into a PulseSchedule and compares the resulting pulses with a table.
// MakePulseSchedule comes first, then ScheduleAfterPacket for each packet in rising time order,
// then FinishSchedule, which gives a set still waiting its pulse. With a pulse length of 100, a
// set at 5 gives 5 to 105. This printer lets a failed comparison show its pulses as on and off
// times.
void PrintTo(const ScheduledPulse &pulse, std::ostream *out) {
    *out << "{on " << pulse.start << ", off " << pulse.end << "}";
}

namespace {

constexpr int64_t kPulse = 100;

struct Packet {
    int64_t at;
    bool fired;
};

struct ScheduleCase {
    std::string name;
    std::vector<Packet> packets;
    std::vector<ScheduledPulse> pulses;
};

void PrintTo(const ScheduleCase &c, std::ostream *out) {
    *out << c.name;
}

class Schedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(Schedule, GivesThesePulses) {
    PulseSchedule schedule = MakePulseSchedule(kPulse);
    for (const Packet &packet : GetParam().packets)
        ScheduleAfterPacket(schedule, packet.at, packet.fired);
    FinishSchedule(schedule);
    EXPECT_EQ(schedule.pulses, GetParam().pulses);
}

// Both ends count: 5 to 50 in steps of 5 is ten packets, all firing.
std::vector<Packet> EveryPacketFiresFrom(int64_t first, int64_t last) {
    std::vector<Packet> packets;
    for (int64_t at = first; at <= last; at += 5)
        packets.push_back({at, true});
    return packets;
}

// With packets firing from 5 to 250, the sets during the pulse from 205 to 305 leave one waiting,
// so a fourth runs from 305 to 405 though nothing fires after 250. A set at 105, just where the
// pulse from 5 ends, starts the next without a gap.
INSTANTIATE_TEST_SUITE_P(
    PulseWorker, Schedule,
    ::testing::Values(
        ScheduleCase{"NoPacketFires", {{5, false}, {10, false}}, {}},
        ScheduleCase{"OneSetOnePulse", {{5, false}, {10, true}, {15, false}}, {{10, 110}}},
        ScheduleCase{
            "TenSetsDuringAPulseGiveOneMore", EveryPacketFiresFrom(5, 50), {{5, 105}, {105, 205}}},
        ScheduleCase{"AStreamOfSetsGivesBackToBackPulses",
                     EveryPacketFiresFrom(5, 250),
                     {{5, 105}, {105, 205}, {205, 305}, {305, 405}}},
        ScheduleCase{"ASetAsThePulseEndsStartsTheNextThen",
                     {{5, true}, {105, true}},
                     {{5, 105}, {105, 205}}},
        ScheduleCase{
            "ASetAfterThePulseStartsItsOwn", {{5, true}, {110, true}}, {{5, 105}, {110, 210}}},
        ScheduleCase{"APendingSetIsServedBeforeALaterOne",
                     {{5, true}, {50, true}, {300, true}},
                     {{5, 105}, {105, 205}, {300, 400}}},
        ScheduleCase{"APendingSetIsServedWhenTheSoundEnds",
                     {{5, true}, {50, true}},
                     {{5, 105}, {105, 205}}}),
    [](const ::testing::TestParamInfo<ScheduleCase> &info) { return info.param.name; });

TEST(MotorFrames, AddsWhatEachPulseRan) {
    PulseSchedule schedule = MakePulseSchedule(kPulse);
    for (const Packet &packet : std::vector<Packet>{{5, true}, {50, true}, {300, true}})
        ScheduleAfterPacket(schedule, packet.at, packet.fired);
    FinishSchedule(schedule);
    // The pulses are 5 to 105, 105 to 205 and 300 to 400; the gap from 205 to 300 adds nothing.
    EXPECT_EQ(MotorFrames(schedule), 3 * kPulse);
}

} // namespace
