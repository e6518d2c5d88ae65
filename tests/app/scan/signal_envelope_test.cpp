// The envelope gathered while a sound streams by: however long the sound, one loud sample or one
// marked packet stays in the column its frame falls into, and merging keeps every extreme.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "signal_envelope.h"

namespace {

constexpr int kColumns = 1000;

// Streams frames of silence in blocks, with loud put at frame spike, as a reader hands them on.
void StreamSilenceWithSpike(SignalEnvelope &envelope, int64_t frames, int32_t channels,
                            int64_t spike, float loud) {
    std::vector<float> block(size_t(8192) * size_t(channels));
    for (int64_t at = 0; at < frames; at += 8192) {
        const int64_t count = std::min<int64_t>(8192, frames - at);
        std::fill(block.begin(), block.end(), 0.0f);
        if (spike >= at && spike < at + count)
            block[size_t(spike - at) * size_t(channels)] = loud;
        GatherFrames(envelope, block.data(), size_t(count), channels);
    }
}

TEST(SignalEnvelope, OneSampleInAnHourKeepsItsColumnAndBinsStayBounded) {
    const int64_t hour = int64_t(3600) * 48000;
    for (int64_t spike : {int64_t(0), hour / 3 + 17, hour - 1}) {
        SCOPED_TRACE(spike);
        SignalEnvelope envelope = MakeSignalEnvelope(kColumns);
        StreamSilenceWithSpike(envelope, hour, 2, spike, -0.75f);
        EXPECT_EQ(envelope.frames, hour);
        EXPECT_LE(envelope.low.size(), size_t(8 * kColumns));
        EXPECT_GT(envelope.low.size(), size_t(4 * kColumns)); // no coarser than it must be
        const std::vector<EnvelopeColumn> columns = EnvelopeColumns(envelope, hour, kColumns);
        const int spikeColumn = int(spike * kColumns / hour);
        for (int column = 0; column < kColumns; ++column) {
            const EnvelopeColumn &at = columns[size_t(column)];
            ASSERT_TRUE(at.sound) << column;
            EXPECT_EQ(at.high, 0.0f) << column;
            EXPECT_EQ(at.low, column == spikeColumn ? -0.75f : 0.0f) << column;
        }
    }
}

TEST(SignalEnvelope, AMarkedPacketTakesTheColumnOfItsFramesEvenBeyondTheSound) {
    const int64_t frames = int64_t(600) * 48000;
    SignalEnvelope envelope = MakeSignalEnvelope(kColumns);
    StreamSilenceWithSpike(envelope, frames, 1, 0, 0.0f);
    MarkFrames(envelope, 12345 * 240, 12346 * 240);
    MarkFrames(envelope, frames - 100, frames + 140); // a last packet padded out
    const int64_t span = frames + 140;
    const std::vector<EnvelopeColumn> columns = EnvelopeColumns(envelope, span, kColumns);
    std::vector<int> marked;
    for (int column = 0; column < kColumns; ++column)
        if (columns[size_t(column)].marked)
            marked.push_back(column);
    EXPECT_EQ(marked,
              (std::vector<int>{int(int64_t(12345 * 240) * kColumns / span), kColumns - 1}));
    EXPECT_FALSE(columns[kColumns - 1].sound && columns[kColumns - 1].low != 0.0f);
}

// Fewer frames than columns: each column shows every frame whose time it overlaps, the frames
// falling between column edges shown in both columns.
TEST(SignalEnvelope, AShortSoundSpreadsOverTheColumnsWithoutGaps) {
    SignalEnvelope envelope = MakeSignalEnvelope(kColumns);
    const std::vector<float> ramp = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 0.25f, -0.25f};
    const int64_t frames = int64_t(ramp.size());
    GatherFrames(envelope, ramp.data(), ramp.size(), 1);
    const std::vector<EnvelopeColumn> columns = EnvelopeColumns(envelope, frames, kColumns);
    for (int column = 0; column < kColumns; ++column) {
        const size_t first = size_t(column * frames / kColumns);
        const size_t last = size_t(((column + 1) * frames + kColumns - 1) / kColumns - 1);
        ASSERT_TRUE(columns[size_t(column)].sound) << column;
        EXPECT_EQ(columns[size_t(column)].low,
                  *std::min_element(ramp.begin() + first, ramp.begin() + last + 1))
            << column;
        EXPECT_EQ(columns[size_t(column)].high,
                  *std::max_element(ramp.begin() + first, ramp.begin() + last + 1))
            << column;
    }
    // Nothing gathered: no column shows sound.
    const SignalEnvelope empty = MakeSignalEnvelope(kColumns);
    for (const EnvelopeColumn &column : EnvelopeColumns(empty, 48000, kColumns))
        EXPECT_FALSE(column.sound || column.marked);
}

} // namespace
