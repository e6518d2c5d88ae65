// The demo's clip read by the real detector in packets as the capture worker gets them: packets
// of several sizes, starting on either frame parity. Every packet that holds a whole click fires;
// no packet without a part of one does, whether it holds drums, music or quiet; a click that a
// packet boundary cuts fires on one side of the cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <vector>

#include "audio/transient_detector.h"
#include "demo_clip.h"

namespace {

const size_t kClickFrames = HitClick().size();

// True when the detector fires in frames [first, last) of the clip.
bool Fires(const DemoClip &clip, size_t first, size_t last) {
    const auto *bytes = reinterpret_cast<const BYTE *>(clip.samples.data());
    const size_t frameBytes = sizeof(float) * clip.channels;
    const TransientFormat format{32, int32_t(clip.channels), clip.rate};
    return ScanForTransient(bytes + first * frameBytes, int32_t((last - first) * frameBytes),
                            format, kNeverStopped) != kNoTransient;
}

struct Packets {
    size_t frames; // the size of every packet but the first
    size_t lead;   // the first packet's size: the others start on frame lead + n * frames
};

void PrintTo(const Packets &packets, std::ostream *out) {
    *out << packets.frames << " frames after " << packets.lead;
}

class DemoClipDetection : public testing::TestWithParam<Packets> {
protected:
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
        const bool fires = Fires(clip_, first, last);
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

// Each click cut at each of its frames into the end of one packet and the start of the next; the
// packet before starts a few frames before the click, on either parity, so that it meets the
// click at either step parity and with the sound before it.
TEST(DemoClip, EveryCutClickFiresOnOneSideOfTheCutAndRarelyOnBoth) {
    const DemoClip clip = MakeDemoClip();
    constexpr size_t kLeads[] = {1, 2, 3, 4, 5, 6, 7, 8, 101, 240};
    constexpr size_t kNextPacket = 240;
    ASSERT_GE(clip.hitFrames.size(), 10u);
    for (size_t hit : clip.hitFrames) {
        std::set<size_t> firedOnBoth;
        for (size_t cut = hit + 1; cut < hit + kClickFrames; ++cut) {
            const bool after = Fires(clip, cut, std::min(cut + kNextPacket, clip.Frames()));
            for (size_t lead : kLeads) {
                const bool before = Fires(clip, hit - lead, cut);
                EXPECT_TRUE(before || after)
                    << "the click at " << double(hit) / clip.rate << " s cut after its first "
                    << cut - hit << " frames, the packet before starting " << lead
                    << " frames before it";
                if (before && after)
                    firedOnBoth.insert(cut - hit);
            }
        }
        // Both sides firing gives two pulses for one click: one cut of the click at most.
        EXPECT_LE(firedOnBoth.size(), 1u) << "the click at " << double(hit) / clip.rate << " s";
    }
}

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
