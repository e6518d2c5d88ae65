// Reading pulses out of a pad's rumble record, and pairing them with the hits they answered.

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <ostream>
#include <thread>
#include <vector>

#include "pulse_timeline.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint16_t kFull = 65535;
const Clock::time_point kStart{};

// A command of strength low/high arriving at ms milliseconds.
VirtualPad::Rumble At(int ms, uint16_t low, uint16_t high) {
    return {low, high, kStart + milliseconds(ms), std::thread::id{}};
}

struct PulseCase {
    const char *name;
    std::vector<VirtualPad::Rumble> rumbles;
    std::vector<std::pair<int, int>> pulses; // on, off in ms; off -1 for a pulse still on
};

void PrintTo(const PulseCase &c, std::ostream *out) {
    *out << c.name;
}

class PulsesOfRecord : public testing::TestWithParam<PulseCase> {};

TEST_P(PulsesOfRecord, FindsEachOnAndTheOffThatEndsIt) {
    const std::vector<PadPulse> pulses = PulsesOf(GetParam().rumbles);
    ASSERT_EQ(pulses.size(), GetParam().pulses.size());
    for (size_t i = 0; i < pulses.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pulses[i].on, kStart + milliseconds(GetParam().pulses[i].first));
        if (GetParam().pulses[i].second < 0)
            EXPECT_FALSE(pulses[i].off);
        else
            EXPECT_EQ(pulses[i].off, kStart + milliseconds(GetParam().pulses[i].second));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, PulsesOfRecord,
    testing::Values(
        PulseCase{"Empty", {}, {}},
        PulseCase{"TwoPulses",
                  {At(10, kFull, kFull), At(110, 0, 0), At(300, kFull, kFull), At(400, 0, 0)},
                  {{10, 110}, {300, 400}}},
        // The capture worker turns the motors off as it ends, on or not.
        PulseCase{"OffsBetweenPulsesMarkNothing",
                  {At(1, 0, 0), At(5, 0, 0), At(10, kFull, kFull), At(110, 0, 0), At(115, 0, 0)},
                  {{10, 110}}},
        // An earlier "off" (the capture worker's, as a run ends) ends a pulse; the pulse
        // worker's own "off" then finds it ended.
        PulseCase{
            "EndedByAnEarlierOff", {At(10, kFull, kFull), At(40, 0, 0), At(110, 0, 0)}, {{10, 40}}},
        PulseCase{"OneMotorIsOn", {At(10, kFull, 0), At(20, 0, 0)}, {{10, 20}}},
        PulseCase{"StillOnAtTheEnd",
                  {At(10, kFull, kFull), At(50, 0, 0), At(60, kFull, kFull)},
                  {{10, 50}, {60, -1}}}),
    [](const testing::TestParamInfo<PulseCase> &info) { return info.param.name; });

TEST(PairClicksWithHits, FollowsTheHitsSpacingPastAClickNotHeard) {
    const std::vector<double> hits = {0.6, 1.0, 1.4, 1.7, 2.0};
    auto heardAt = [](std::initializer_list<int> ms) {
        std::vector<Clock::time_point> heard;
        for (int at : ms)
            heard.push_back(kStart + milliseconds(at));
        return heard;
    };
    const struct {
        const char *name;
        std::vector<Clock::time_point> heard;
        std::vector<double> paired; // the hit each click was paired with
    } cases[] = {
        {"all", heardAt({5600, 6003, 6401, 6702, 7004}), {0.6, 1.0, 1.4, 1.7, 2.0}},
        {"stalled 0.3 s after the first",
         heardAt({5600, 6300, 6700, 7000, 7300}),
         {0.6, 1.0, 1.4, 1.7, 2.0}},
        {"third missing", heardAt({5600, 6001, 6702, 7002}), {0.6, 1.0, 1.7, 2.0}},
        {"first missing", heardAt({6001, 6402, 6700}), {1.0, 1.4, 1.7}},
        {"none", {}, {}},
        {"more than played", heardAt({5600, 6000, 6400, 6700, 7000, 7300}), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<HeardHit> pairs = PairClicksWithHits(hits, c.heard);
        ASSERT_EQ(pairs.size(), c.paired.size());
        for (size_t i = 0; i < pairs.size(); ++i) {
            EXPECT_EQ(pairs[i].clipSeconds, c.paired[i]);
            EXPECT_EQ(pairs[i].heardAt, c.heard[i]);
        }
    }
}

TEST(ClipSecondsAt, RunsAtTheClipsRateFromTheLastHitHeardAndNeverPastTheNext) {
    // Hits at 1 s and 2 s on the clip, heard 1 s and 2.3 s after the start: the playback stalled
    // for 0.3 s between them.
    const std::vector<HeardHit> hits = {{1.0, kStart + milliseconds(1000)},
                                        {2.0, kStart + milliseconds(2300)}};
    const struct {
        int heardAtMs;
        double clipSeconds;
    } cases[] = {{500, 0.5}, {1000, 1.0}, {1500, 1.5}, {2200, 2.0}, {2300, 2.0}, {2400, 2.1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.heardAtMs);
        EXPECT_NEAR(ClipSecondsAt(hits, kStart + milliseconds(c.heardAtMs)), c.clipSeconds, 1e-9);
    }
}

TEST(MatchPulsesToHits, PairsEachPulseWithTheHitItAnswered) {
    // Hits at 1 to 5 s. The first two are answered; a second pulse follows the second hit's back
    // to back (sets during a pulse collapse into one more); nothing answers the third; the pulse
    // at 4.5 s comes too late for the fourth, and another follows it back to back; the fifth was
    // noted 5 ms after its pulse began, and a pulse 50 ms after its "off" is not back to back;
    // one pulse comes before any hit.
    const std::vector<double> hits = {1.0, 2.0, 3.0, 4.0, 5.0};
    const std::vector<PulseTimes> pulses = {
        {0.5, 0.6},   {1.012, 1.112}, {2.010, 2.110}, {2.111, 2.211},        {4.5, 4.6},
        {4.601, 4.7}, {4.995, 5.095}, {5.145, 5.245}, {5.246, std::nullopt},
    };
    const std::vector<TimelineEntry> entries = MatchPulsesToHits(hits, pulses, 0.2, 0.02, 0.02);

    struct Expected {
        std::optional<double> hit, on;
        bool again = false;
    };
    const Expected expected[] = {
        {std::nullopt, 0.5},         {1.0, 1.012},          {2.0, 2.010},
        {std::nullopt, 2.111, true}, {3.0, std::nullopt},   {4.0, std::nullopt},
        {std::nullopt, 4.5},         {std::nullopt, 4.601}, {5.0, 4.995},
        {std::nullopt, 5.145},       {std::nullopt, 5.246},
    };
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].hit, expected[i].hit);
        EXPECT_EQ(entries[i].on, expected[i].on);
        EXPECT_EQ(entries[i].again, expected[i].again);
    }
    EXPECT_EQ(entries[1].off, 1.112);
    EXPECT_EQ(entries[3].off, 2.211);
    EXPECT_FALSE(entries[10].off);
}

TEST(FormatTimeline, CountsAndMarksEveryLine) {
    const std::string text = FormatTimeline({{1.0, 1.010, 1.110},
                                             {2.0, 2.030, 2.131},
                                             {std::nullopt, 2.132, 2.232, true},
                                             {3.0, std::nullopt, std::nullopt},
                                             {std::nullopt, 3.5, 3.52}});
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "3 hits played, 4 pulses recorded, 2 hits answered; latency median 10.0 ms, max "
              "30.0 ms");
    EXPECT_NE(text.find("        -     2.132     2.232             -       100.0  again, back to "
                        "back\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  3.000         -         -             -           -  no pulse"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    2.000     2.030     2.131          30.0       101.0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  3.500     3.520             -        20.0  no hit\n"), std::string::npos)
        << text;
}

TEST(TimelineHeadline, SaysHowManyClicksBecamePulses) {
    const TimelineEntry answered{1.0, 1.01, 1.11}, missed{2.0, std::nullopt, std::nullopt},
        stray{std::nullopt, 2.5, 2.6}, again{std::nullopt, 1.111, 1.211, true};
    const struct {
        std::vector<TimelineEntry> entries;
        const char *headline;
    } cases[] = {
        {{answered, answered, answered}, "3 of 3 clicks became pulses"},
        {{answered, missed, answered}, "2 of 3 clicks became pulses"},
        {{missed, missed}, "0 of 2 clicks became pulses"},
        {{answered, missed}, "1 of 2 clicks became a pulse"},
        {{answered}, "1 of 1 click became a pulse"},
        {{answered, stray, answered}, "2 of 2 clicks became pulses, 1 pulse answered no click"},
        {{answered, again, answered, again}, "2 of 2 clicks became pulses, 2 of them twice"},
        {{answered, again, stray},
         "1 of 1 click became a pulse, 1 of them twice, 1 pulse answered "
         "no click"},
        {{stray, missed, stray}, "0 of 1 click became a pulse, 2 pulses answered no click"},
        {{}, "0 of 0 clicks became pulses"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TimelineHeadline(c.entries), c.headline);
}

} // namespace
