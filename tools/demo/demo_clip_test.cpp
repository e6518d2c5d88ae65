// The demo's clip read by the real detector in packets as the capture worker gets them: packets
// of several sizes, starting on either frame parity. Every packet that holds a whole click sets
// the event; no packet without a part of one does, whether it holds drums, music or quiet.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "audio/transient_detector.h"
#include "checks/run_checks.h"
#include "demo_clip.h"
#include "run/run_state.h"

namespace {

constexpr size_t kClickFrames = 7;

struct Packets {
    size_t frames; // the size of every packet but the first
    size_t lead;   // the first packet's size: the others start on frame lead + n * frames
};

void PrintTo(const Packets &packets, std::ostream *out) {
    *out << packets.frames << " frames after " << packets.lead;
}

class DemoClipDetection : public ArmedRunState<testing::TestWithParam<Packets>> {
protected:
    void SetUp() override {
        ArmedRunState::SetUp();
        g_runState.channels = int32_t(clip_.channels);
        g_runState.bitsPerSample = 32;
        g_runState.sampleRate = clip_.rate;
    }

    // True when the detector set the event for frames [first, last) of the clip.
    bool Fires(size_t first, size_t last) {
        const auto *bytes = reinterpret_cast<const BYTE *>(clip_.samples.data());
        const size_t frameBytes = sizeof(float) * clip_.channels;
        DetectTransient(bytes + first * frameBytes, int32_t((last - first) * frameBytes));
        return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0;
    }

    static inline const DemoClip clip_ = MakeDemoClip();
};

TEST_P(DemoClipDetection, EveryWholeClickFiresAndNothingElseDoes) {
    const std::vector<size_t> &hits = clip_.hitFrames;
    ASSERT_GE(hits.size(), 10u);
    size_t fired = 0, whole = 0;
    for (size_t first = 0, size = GetParam().lead; first < clip_.Frames();
         first += size, size = GetParam().frames) {
        const size_t last = std::min(first + size, clip_.Frames());
        const bool holdsWhole = std::any_of(hits.begin(), hits.end(), [&](size_t hit) {
            return hit >= first && hit + kClickFrames <= last;
        });
        const bool touches = std::any_of(hits.begin(), hits.end(), [&](size_t hit) {
            return hit < last && hit + kClickFrames > first;
        });
        const bool fires = Fires(first, last);
        if (holdsWhole) {
            EXPECT_TRUE(fires) << "a click in frames " << first << " to " << last;
        } else if (!touches) {
            EXPECT_FALSE(fires) << "no click in frames " << first << " to " << last << " ("
                                << double(first) / clip_.rate << " s)";
        }
        whole += holdsWhole;
        fired += fires;
    }
    EXPECT_GE(whole, hits.size() / 2) << "packets split too many clicks to show anything";
    EXPECT_LE(fired, 2 * hits.size() - whole); // a split click may fire on both sides
}

INSTANTIATE_TEST_SUITE_P(PacketSizes, DemoClipDetection,
                         testing::Values(Packets{240, 100}, Packets{240, 101}, Packets{441, 441},
                                         Packets{480, 3}, Packets{1024, 2}, Packets{96, 50}));

TEST(DemoClip, IsTheSameEveryTimeAndAShortClipIsItsStart) {
    const DemoClip full = MakeDemoClip();
    EXPECT_EQ(MakeDemoClip().samples, full.samples);
    EXPECT_DOUBLE_EQ(full.Seconds(), kFullClipSeconds);

    const DemoClip shortClip = MakeDemoClip(2.0);
    EXPECT_DOUBLE_EQ(shortClip.Seconds(), 2.0);
    ASSERT_FALSE(shortClip.hitFrames.empty());
    EXPECT_TRUE(
        std::equal(shortClip.samples.begin(), shortClip.samples.end(), full.samples.begin()));
    EXPECT_TRUE(
        std::equal(shortClip.hitFrames.begin(), shortClip.hitFrames.end(), full.hitFrames.begin()));
    EXPECT_LT(shortClip.hitFrames.back() + kClickFrames, shortClip.Frames());
    EXPECT_DOUBLE_EQ(shortClip.sections.back().end, 2.0);
}

TEST(DemoClip, StaysWithinFullScaleAndIsNeverDigitallySilent) {
    // Exact zeros over a whole packet would be taken as silence, which stops a pulse at once.
    const DemoClip clip = MakeDemoClip();
    const auto [low, high] = std::minmax_element(clip.samples.begin(), clip.samples.end());
    EXPECT_GE(*low, -1.0f);
    EXPECT_LE(*high, 1.0f);
    for (size_t first = 0; first + 240 <= clip.Frames(); first += 240) {
        const auto begin = clip.samples.begin() + first * clip.channels;
        ASSERT_TRUE(std::any_of(begin, begin + 240 * clip.channels, [](float v) { return v != 0; }))
            << "silent at " << double(first) / clip.rate << " s";
    }
}

} // namespace
