// The packet scan with the real detector: where in the sound a jump starts its pulse, what the
// packet cuts hide, which channel counts, and that loudness does not matter.

#include "packet_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "checks/run_checks.h"

namespace {

// Builds short sounds in memory, scans them with the detector and checks which packets fire and
// which pulses the schedule holds. Hum, PutJump and WhiteNoise make the samples; Scan then calls
// BeginPacketScan, ScanFrames and EndPacketScan in that order and returns the finished scan.
// Positions are frames: at 48000 Hz a packet is 240 frames and a pulse 4800. Run state outlives a
// single test, so the fixture resets it before and after each one and expects it idle after a
// scan.
constexpr uint32_t kRate = 48000;
constexpr int64_t kPacket = kRate / 200;
constexpr int64_t kPulse = kRate / 10;

// Interleaved frames, every channel quiet but never digital silence.
std::vector<float> Hum(int64_t frames, int32_t channels) {
    std::vector<float> samples(size_t(frames * channels));
    for (int64_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c)
            samples[size_t(i * channels + c)] =
                0.1f * float(std::sin(2 * std::numbers::pi * 100 * double(i) / kRate));
    return samples;
}

// The strongest jump the detector knows, on one channel from frame first on.
void PutJump(std::vector<float> &samples, int32_t channels, int64_t first, int32_t channel = 0) {
    // The four values overwrite the sound in frames first to first + 3, so it needs at least first
    // + 4 frames.
    const float jump[] = {1.0f, -1.0f, -1.0f, 1.0f};
    for (int i = 0; i < 4; ++i)
        samples[size_t((first + i) * channels + channel)] = jump[i];
}

std::vector<float> WhiteNoise(int64_t samples, float level) {
    // The fixed seed gives the same noise in each run. The 32-bit output is scaled to -1..1 by
    // hand because the standard leaves the algorithms of its distributions open.
    std::mt19937 engine(1234);
    std::vector<float> noise(static_cast<size_t>(samples));
    for (float &value : noise)
        value = level * float(double(engine()) / 4294967296.0 * 2.0 - 1.0);
    return noise;
}

class PacketScanTest : public ::testing::Test {
protected:
    void SetUp() override { ResetRunState(); }
    void TearDown() override { ResetRunState(); }

    PacketScan Scan(const std::vector<float> &samples, int32_t channels, uint32_t rate = kRate,
                    size_t chunkFrames = 0) {
        PacketScan scan;
        EXPECT_TRUE(BeginPacketScan(scan, rate, channels));
        const size_t frames = samples.size() / size_t(channels);
        // Zero means one call with the whole sound. An empty sound gets a step of 1, so the step
        // is not 0, and the loop makes no call.
        if (chunkFrames == 0)
            chunkFrames = frames ? frames : 1;
        for (size_t at = 0; at < frames; at += chunkFrames)
            ScanFrames(scan, samples.data() + at * size_t(channels),
                       std::min(chunkFrames, frames - at));
        EndPacketScan(scan);
        EXPECT_TRUE(RunIsIdle());
        return scan;
    }
};

TEST_F(PacketScanTest, AJumpStartsAPulseWhenItsPacketIsComplete) {
    std::vector<float> sound = Hum(10 * kPacket, 2);
    // The jump fills frames 488 to 491, inside the third packet (480 to 719). That packet is
    // complete at 720, so the pulse runs from 720 to 5520, past the sound's end at 2400.
    PutJump(sound, 2, 2 * kPacket + 8);
    const PacketScan scan = Scan(sound, 2);
    EXPECT_EQ(scan.packets, 10);
    EXPECT_EQ(scan.firedPackets, 1);
    ASSERT_EQ(scan.schedule.pulses.size(), 1u);
    EXPECT_EQ(scan.schedule.pulses[0].start, 3 * kPacket);
    EXPECT_EQ(scan.schedule.pulses[0].end, 3 * kPacket + kPulse);
}

TEST_F(PacketScanTest, AJumpAcrossAPacketBoundaryIsNotSeen) {
    std::vector<float> sound = Hum(10 * kPacket, 2);
    // Frames 718 and 719 end the third packet, 720 and 721 begin the fourth, so neither holds the
    // whole jump.
    PutJump(sound, 2, 3 * kPacket - 2);
    EXPECT_TRUE(Scan(sound, 2).schedule.pulses.empty());
}

TEST_F(PacketScanTest, OnlyTheFirstChannelCounts) {
    std::vector<float> sound = Hum(10 * kPacket, 2);
    PutJump(sound, 2, 2 * kPacket + 8, 1);
    EXPECT_TRUE(Scan(sound, 2).schedule.pulses.empty());
}

TEST_F(PacketScanTest, HowTheFramesArriveDoesNotMoveThePackets) {
    std::vector<float> sound = Hum(40 * kPacket + 17, 2);
    // Each jump starts on an even frame of its packet, where the detector's steps begin.
    for (int64_t first : {2 * kPacket + 8, 9 * kPacket + 100, 31 * kPacket + 4})
        PutJump(sound, 2, first);
    // The jumps complete their packets at 720, 2400 and 7680. The second falls within the first
    // pulse and the third within the second, so the starts are 720, 5520 and 10320, the last one
    // after the sound's 9617 frames.
    const PacketScan whole = Scan(sound, 2);
    ASSERT_EQ(whole.schedule.pulses.size(), 3u);
    for (size_t chunk : {1u, 7u, 239u, 241u, 1000u}) {
        const PacketScan pieces = Scan(sound, 2, kRate, chunk);
        EXPECT_EQ(pieces.packets, whole.packets) << chunk;
        ASSERT_EQ(pieces.schedule.pulses.size(), 3u) << chunk;
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(pieces.schedule.pulses[i].start, whole.schedule.pulses[i].start) << chunk;
    }
}

TEST_F(PacketScanTest, APartPacketAtTheEndIsScannedAsIfSilenceFollowed) {
    std::vector<float> sound = Hum(2 * kPacket + 10, 1);
    // The third packet has only frames 480 to 489. It still counts at full length, so the pulse
    // starts at 720 and not at 490, where the sound stops.
    PutJump(sound, 1, 2 * kPacket + 2);
    const PacketScan scan = Scan(sound, 1);
    EXPECT_EQ(scan.packets, 3);
    ASSERT_EQ(scan.schedule.pulses.size(), 1u);
    EXPECT_EQ(scan.schedule.pulses[0].start, 3 * kPacket);
}

// The server hands zeros over as plain data, so a pulse that meets them runs its full length,
// whichever sign the zeros carry.
TEST_F(PacketScanTest, DigitalSilenceLeavesAPulseWhole) {
    for (float zero : {0.0f, -0.0f}) {
        std::vector<float> sound = Hum(2 * kPacket, 2);
        PutJump(sound, 2, 8);
        // 7200 frames of zeros follow, enough for the pulse from 240 to 5040 to end inside them.
        // -0.0f equals 0.0f but has its sign bit set, so a test on raw bits would tell them apart.
        sound.resize(sound.size() + size_t(30 * kPacket * 2), zero);
        const PacketScan scan = Scan(sound, 2);
        ASSERT_EQ(scan.schedule.pulses.size(), 1u) << zero;
        EXPECT_EQ(scan.schedule.pulses[0].start, kPacket) << zero;
        EXPECT_EQ(MotorFrames(scan.schedule), kRate / 10) << zero;
    }
}

TEST_F(PacketScanTest, SmoothTonesAndSilenceNeverFire) {
    std::vector<float> tone(static_cast<size_t>(kRate));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(std::sin(2 * std::numbers::pi * 1000 * double(i) / kRate));
    EXPECT_EQ(Scan(tone, 1).firedPackets, 0);
    const PacketScan silence = Scan(std::vector<float>(size_t(kRate) * 2), 2);
    EXPECT_EQ(silence.packets, 200);
    EXPECT_EQ(silence.firedPackets, 0);
    const PacketScan nothing = Scan({}, 2);
    EXPECT_EQ(nothing.packets, 0);
    EXPECT_TRUE(nothing.schedule.pulses.empty());
}

TEST_F(PacketScanTest, NoiseFiresAtAnyLoudnessInTheSamePackets) {
    const std::vector<float> loud = WhiteNoise(kRate, 0.5f);
    const PacketScan reference = Scan(loud, 1);
    EXPECT_GT(reference.firedPackets, 20);
    // A power of two scales every sample exactly: the very same packets fire.
    std::vector<float> quarter = loud;
    for (float &value : quarter)
        value *= 0.5f;
    EXPECT_EQ(Scan(quarter, 1).firedPackets, reference.firedPackets);
    // Other levels round the samples differently, but fire about as often.
    for (float level : {1e-3f, 1e-6f}) {
        std::vector<float> quieter = loud;
        for (float &value : quieter)
            value *= level / 0.5f;
        EXPECT_NEAR(double(Scan(quieter, 1).firedPackets), double(reference.firedPackets),
                    0.1 * double(reference.firedPackets))
            << level;
    }
}

TEST_F(PacketScanTest, TheDetectorAnswersOnlyAtItsRates) {
    for (uint32_t rate : {44100u, 48000u, 96000u, 192000u})
        EXPECT_TRUE(DetectorFiresAt(rate)) << rate;
    for (uint32_t rate : {8000u, 22050u, 32000u, 88200u})
        EXPECT_FALSE(DetectorFiresAt(rate)) << rate;
    EXPECT_TRUE(RunIsIdle());
}

TEST_F(PacketScanTest, RefusesFormatsWithoutAFrameInAPacket) {
    PacketScan scan;
    EXPECT_FALSE(BeginPacketScan(scan, kRate, 0));
    // A packet is rate / 200 in whole numbers, so 199 Hz gives 0 frames and 200 Hz is the lowest
    // rate that gives one. A refused begin must leave nothing running.
    EXPECT_FALSE(BeginPacketScan(scan, 199, 2));
    EXPECT_TRUE(RunIsIdle());
}

} // namespace
