// The detector's scan on its own: the step it names, with and without the fast path, the running
// flag it is handed, and nothing of the run's record read.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <vector>

#include "audio/transient_detector.h"
#include "checks/guarded_bytes.h"
#include "checks/run_state_reset.h"

namespace {

constexpr TransientFormat kMonoFloat{32, 1, 48000};
constexpr TransientFormat kStereoFloat{32, 2, 48000};

// Interleaved float frames as bytes; every channel but the first holds 0.25.
std::vector<uint8_t> Frames(const std::vector<float> &firstChannel, int channels) {
    std::vector<uint8_t> bytes;
    for (float sample : firstChannel) {
        for (int channel = 0; channel < channels; ++channel) {
            const uint32_t pattern = std::bit_cast<uint32_t>(channel == 0 ? sample : 0.25f);
            for (int i = 0; i < 4; ++i)
                bytes.push_back(uint8_t(pattern >> (8 * i)));
        }
    }
    return bytes;
}

// frames of a calm level with +1, -1, -1, +1 written in from frame at on.
std::vector<float> CalmWithJumpAt(size_t frames, size_t at) {
    std::vector<float> samples(frames, 0.3f);
    const float jump[] = {1.0f, -1.0f, -1.0f, 1.0f};
    std::copy(std::begin(jump), std::end(jump), samples.begin() + long(at));
    return samples;
}

struct StepCase {
    const char *what;
    TransientFormat format;
    std::vector<uint8_t> packet;
    int64_t step; // the byte at which the firing step starts, or kNoTransient
};

using Scan = int64_t (*)(const BYTE *, int32_t, const TransientFormat &, const std::atomic<LONG> &);

TEST(TransientScan, NamesTheStepThatFiresWithAndWithoutTheFastPath) {
    const StepCase cases[] = {
        {"equal opposite crossings", kMonoFloat, Frames({1, -1, -1, 1}, 1), 8},
        {"a skipped frame moves the steps", kMonoFloat, Frames({1, -1, 2, -1, 1}, 1), 12},
        {"zeros passed over", kMonoFloat, Frames({0, 1, 0, -1, 0, 1}, 1), 16},
        {"stereo", kStereoFloat, Frames({0, 1, 0, -1, 0, 1, 0, -1}, 2), 32},
        {"no threshold at 32000", {32, 1, 32000}, Frames({1, -1, -1, 1}, 1), kNoTransient},
        // Long enough for blocks the fast path jumps over before the jump.
        {"after a long calm run", kMonoFloat, Frames(CalmWithJumpAt(400, 300), 1), 1208},
        {"after a long calm run, stereo", kStereoFloat, Frames(CalmWithJumpAt(400, 302), 2), 2432},
        {"a calm run alone", kStereoFloat, Frames(std::vector<float>(400, 0.3f), 2), kNoTransient},
    };
    for (Scan scan : {ScanForTransient, ScanForTransientStepByStep}) {
        for (const StepCase &c : cases) {
            EXPECT_EQ(scan(c.packet.data(), int32_t(c.packet.size()), c.format, kNeverStopped),
                      c.step)
                << c.what << (scan == ScanForTransient ? "" : ", step by step");
        }
    }
}

TEST(TransientScan, ReadsOnlyTheFlagItIsHanded) {
    ResetRunState(); // no run: running 0, no format, no event
    const std::vector<uint8_t> packet = Frames(CalmWithJumpAt(400, 300), 1);
    const std::atomic<LONG> stopped{0};
    for (Scan scan : {ScanForTransient, ScanForTransientStepByStep}) {
        EXPECT_EQ(scan(packet.data(), int32_t(packet.size()), kMonoFloat, kNeverStopped), 1208);
        EXPECT_EQ(scan(packet.data(), int32_t(packet.size()), kMonoFloat, stopped), kNoTransient);
    }
}

std::atomic<LONG> g_scanRunning{1};

void StopTheScan() {
    g_scanRunning.store(0);
}

TEST(TransientScan, AFlagClearedMidScanEndsItAtTheNextStep) {
    // The flag is cleared the moment the scan reaches frame 16; the jump would fire in the step
    // that starts at frame 26.
    const std::vector<uint8_t> bytes = Frames(CalmWithJumpAt(32, 24), 1);
    for (Scan scan : {ScanForTransient, ScanForTransientStepByStep}) {
        g_scanRunning.store(1);
        const GuardedBytes packet(bytes, 64, StopTheScan);
        ASSERT_TRUE(packet.Ready());
        EXPECT_EQ(scan(packet.Data(), int32_t(bytes.size()), kMonoFloat, g_scanRunning),
                  kNoTransient);
        EXPECT_TRUE(packet.Touched()) << "the scan never reached the frame that clears the flag";
    }
}

} // namespace
