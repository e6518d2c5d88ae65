/*
 * Feeds the transient detector small hand-built packets and checks at which sample rates, and from
 * which byte on, it sets the event. Packet and Repeat turn first-channel patterns into interleaved
 * bytes; Fires then stores the format and rate in the shared g_runState, scans the packet and
 * polls the event. The table from Cases runs at each rate in kRates, whole and cut around the
 * firing step, while Thresholds builds integer packets that land exactly on a rate's limit and one
 * below it. The last tests cover lengths, a cleared running flag and frame sizes that hold no
 * bytes.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "audio/transient_detector.h"
#include "checks/run_checks.h"
#include "run/run_state.h"

namespace {

// 32000 appears in no case's firing list, so every packet in the table is expected to stay quiet
// there.
constexpr uint32_t kRates[] = {44100, 48000, 96000, 192000, 32000};

uint32_t F(float value) {
    return std::bit_cast<uint32_t>(value);
}

struct Format {
    int bits;
    int channels;
};

// Interleaved frames whose first channel holds the given patterns. The other channels carry
// full-scale alternation that would fire at once if the detector ever read them.
std::vector<BYTE> Packet(Format format, std::initializer_list<uint32_t> firstChannel) {
    const int sampleBytes = format.bits / 8;
    std::vector<BYTE> bytes;
    int frame = 0;
    for (uint32_t pattern : firstChannel) {
        for (int channel = 0; channel < format.channels; ++channel) {
            uint32_t value = channel == 0 ? pattern : (frame % 2 ? F(-1.0f) : F(1.0f));
            // Bytes go out lowest first. Samples narrower than 32 bits keep only the low bytes of
            // the pattern, so 0x7FFFFF at 24 bits becomes FF FF 7F; bytes past the fourth are
            // zero.
            for (int i = 0; i < sampleBytes; ++i)
                bytes.push_back(i < 4 ? BYTE(value >> (8 * i)) : 0);
        }
        ++frame;
    }
    return bytes;
}

std::vector<BYTE> Repeat(Format format, std::initializer_list<uint32_t> cycle, int frames) {
    std::vector<uint32_t> values;
    // The cycle must not be empty, or this loop would never end. Whole cycles are appended until
    // there are enough, and the resize drops the surplus.
    while (int(values.size()) < frames)
        values.insert(values.end(), cycle.begin(), cycle.end());
    values.resize(frames);
    std::vector<BYTE> bytes;
    for (uint32_t value : values) {
        // Each value is built as a one-frame packet, so Packet's frame count restarts and the
        // other channels get their even-frame value on every frame.
        auto frame = Packet(format, {value});
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

class TransientDetector : public ArmedRunState<> {
protected:
    // Scans the first `length` bytes of packet and reports whether the event was set.
    bool Fires(Format format, uint32_t rate, const std::vector<BYTE> &packet, size_t length) {
        g_runState.bitsPerSample = uint16_t(format.bits);
        g_runState.channels = format.channels;
        g_runState.sampleRate = rate;
        DetectTransient(packet.data(), int32_t(length));
        // A zero timeout polls without blocking. Callers expect false straight after a true, so
        // they rely on the signal not outlasting this wait.
        return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0;
    }
};

struct Case {
    const char *name;
    Format format;
    std::vector<BYTE> packet;
    // When this is empty the packet must never fire, and fireByte is not read.
    std::vector<uint32_t> firingRates;
    int fireByte; // start of the step that fires at the firing rates
};

const Format kMonoFloat{32, 1};
const Format kStereoFloat{32, 2};
const std::vector<uint32_t> kAllRates{44100, 48000, 96000, 192000};

// The rates follow from the patterns read as integers: 1.0f is 1065353216 and -1.0f is
// -1082130430, so equal opposite crossings change by -2147483646 and then 2147483646, a second
// difference of 4294967292, above every threshold. With -1.75f it drops to 4288675836, short only
// of the 4290000000 for 48000; with 0.25f it is 4278190076, enough only at 192000.
std::vector<Case> Cases() {
    return {
        {"EqualOppositeCrossings", kMonoFloat, Packet(kMonoFloat, {F(1), F(-1), F(-1), F(1)}),
         kAllRates, 8},
        {"SlightlyUnequalMissesOnly48k",
         kMonoFloat,
         Packet(kMonoFloat, {F(1), F(-1.75f), F(-1), F(1)}),
         {44100, 96000, 192000},
         8},
        {"MinusTwoIsAccepted",
         kMonoFloat,
         Packet(kMonoFloat, {F(1), F(-2), F(-1), F(1)}),
         {96000, 192000},
         8},
        {"QuarterFiresOnly192k",
         kMonoFloat,
         Packet(kMonoFloat, {F(0.25f), F(-1), F(-1), F(1)}),
         {192000},
         8},
        {"PlusTwoSkipsOneFrame", kMonoFloat, Packet(kMonoFloat, {F(1), F(-1), F(2), F(-1), F(1)}),
         kAllRates, 12},
        {"MinusTwoAndAHalfSkipsOneFrame", kMonoFloat,
         Packet(kMonoFloat, {F(1), F(-1), F(-2.5f), F(-1), F(1)}), kAllRates, 12},
        {"ZerosArePassedOver", kMonoFloat, Packet(kMonoFloat, {0, F(1), 0, F(-1), 0, F(1)}),
         kAllRates, 16},
        {"StereoReadsFirstChannelOnly", kStereoFloat, Repeat(kStereoFloat, {0, F(1), 0, F(-1)}, 16),
         kAllRates, 32},
        {"StereoAlternationNeverFires",
         kStereoFloat,
         Repeat(kStereoFloat, {F(0.5f), F(-0.5f)}, 16),
         {},
         0},
        {"StereoIntegers", Format{32, 2},
         Packet(Format{32, 2}, {0x00000100, 0x80000000, 0x80000000, 0x00000100}), kAllRates, 16},
        {"Stereo16BitFullSwingNeverFires",
         Format{16, 2},
         Repeat(Format{16, 2}, {0x7FFF, 0x8000}, 16),
         {},
         0},
        {"Stereo16BitMinusOneReadsAsPlusOne",
         Format{16, 2},
         Repeat(Format{16, 2}, {0x0001, 0xFFFF, 0xFFFF, 0x0001}, 16),
         {},
         0},
        {"EightBitNeverFires",
         Format{8, 1},
         Repeat(Format{8, 1}, {0x7F, 0x80, 0x80, 0x7F}, 16),
         {},
         0},
        {"TwentyFourBitNeverFires",
         Format{24, 2},
         Repeat(Format{24, 2}, {0x7FFFFF, 0x800000, 0x800000, 0x7FFFFF}, 16),
         {},
         0},
    };
}

// Cases are named in test listings by their name alone.
void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

class DetectorCases : public TransientDetector, public ::testing::WithParamInterface<Case> {};

// A packet fires at byte n when the step starting there completes: that step reads the first
// channel of the frames at n and n + frameBytes, so cut one byte short of that, nothing fires.
TEST_P(DetectorCases, FiresOnlyAtTheExpectedRatesAndByte) {
    const Case &c = GetParam();
    const size_t frameBytes = size_t(c.format.bits * c.format.channels / 8);
    const size_t sampleBytes = size_t(c.format.bits / 8);
    for (uint32_t rate : kRates) {
        SCOPED_TRACE(rate);
        const bool shouldFire =
            std::find(c.firingRates.begin(), c.firingRates.end(), rate) != c.firingRates.end();
        EXPECT_EQ(Fires(c.format, rate, c.packet, c.packet.size()), shouldFire);
        if (shouldFire) {
            // The step's second frame needs only its first sample, not the whole frame. For
            // StereoIntegers that is 16 + 8 + 4 = 28 of the packet's 32 bytes.
            const size_t stepEnd = c.fireByte + frameBytes + sampleBytes;
            EXPECT_TRUE(Fires(c.format, rate, c.packet, stepEnd));
            EXPECT_FALSE(Fires(c.format, rate, c.packet, stepEnd - 1));
        }
    }
}

// The case name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Packets, DetectorCases, ::testing::ValuesIn(Cases()),
                         [](const auto &info) { return info.param.name; });

struct Threshold {
    uint32_t rate;
    uint64_t value;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Threshold.
void PrintTo(const Threshold &threshold, std::ostream *out) {
    *out << threshold.rate << " Hz: " << threshold.value;
}

class Thresholds : public TransientDetector, public ::testing::WithParamInterface<Threshold> {
protected:
    // Mono 32-bit integers whose two evaluated steps have first differences 2^31 - 1 and
    // 2^31 - 1 - m, so that their second difference is exactly m (m < 2^32 - 2).
    static std::vector<BYTE> SecondDifference(uint64_t m) {
        // 0x80000000 reads as -2^31 + 2; a negative value v has the pattern v - 2.
        const int64_t lastValue = 1 - (int64_t(m) - 0x7FFFFFFF);
        // Subtracting 2 is right only for negative values, so m must be above 2^31. For m =
        // 4290000000, lastValue is -2142516352 and the second step changes by -2142516353; taken
        // from 2147483647 that gives m again.
        const uint32_t lastPattern = uint32_t(lastValue - 2);
        return Packet(Format{32, 1}, {0x80000000u, 1, 1, lastPattern});
    }
};

TEST_P(Thresholds, FireFromTheThresholdItselfUp) {
    const Threshold &t = GetParam();
    for (uint64_t m : {t.value, t.value - 1}) {
        SCOPED_TRACE(m);
        const auto packet = SecondDifference(m);
        EXPECT_EQ(Fires(Format{32, 1}, t.rate, packet, packet.size()), m == t.value);
    }
}

// The limits do not follow the order of the rates: 48000 has the highest and 192000 the lowest.
INSTANTIATE_TEST_SUITE_P(Rates, Thresholds,
                         ::testing::Values(Threshold{44100, 4288000000u},
                                           Threshold{48000, 4290000000u},
                                           Threshold{96000, 4285000000u},
                                           Threshold{192000, 4272000000u}),
                         [](const auto &info) { return std::to_string(info.param.rate) + "Hz"; });

TEST_F(TransientDetector, IgnoresEmptyAndNegativeLengths) {
    const auto packet = Packet(kMonoFloat, {F(1), F(-1), F(-1), F(1)});
    EXPECT_FALSE(Fires(kMonoFloat, 48000, packet, 0));
    g_runState.bitsPerSample = 32;
    // Channels and rate are still those Fires stored above, and 16 is the packet's full size, so
    // only the sign of the length keeps this from being a packet that fires.
    DetectTransient(packet.data(), -16);
    EXPECT_NE(WaitForSingleObject(event_, 0), WAIT_OBJECT_0);
}

TEST_F(TransientDetector, DoesNothingOnceRunningIsCleared) {
    const auto packet = Packet(kMonoFloat, {F(1), F(-1), F(-1), F(1)});
    // Fires leaves running alone, so this flag is the only difference from the same packet firing
    // at 48000 in the table.
    g_runState.running = 0;
    EXPECT_FALSE(Fires(kMonoFloat, 48000, packet, packet.size()));
}

TEST_F(TransientDetector, FramesWithoutBytesEndTheScan) {
    const auto packet = Packet(kMonoFloat, {F(1), F(-1), F(-1), F(1)});
    // By bits * channels / 8 these frames take 0, 0, 0 and -4 bytes, so stepping by whole frames
    // would never move forward through the packet.
    for (Format format : {Format{0, 2}, Format{4, 1}, Format{32, 0}, Format{32, -1}}) {
        SCOPED_TRACE(format.bits * 100 + format.channels);
        EXPECT_FALSE(Fires(format, 48000, packet, packet.size()));
    }
}

} // namespace
