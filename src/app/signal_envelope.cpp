/*
 * Sums up a sound of unknown length in a bounded number of bins, each with the lowest and highest
 * sample and a mark for an equal stretch of frames. GatherFrames and MarkFrames get their bins
 * through BinOf, which has MergePairs double the stretch whenever a frame would fall past the last
 * allowed bin. EnvelopeColumns then spreads the bins over the picture's columns. The three bin
 * arrays must keep the same length throughout.
 */
#include "signal_envelope.h"

#include <algorithm>
#include <limits>

namespace {

// A merge halves the bins in use, so just after one there are still about four for each column
// asked for.
constexpr size_t kBinsPerColumn = 8;
// An empty bin has its low above its high: the first sample replaces both, and EnvelopeColumns
// recognises a bin without sound by this.
constexpr float kNoLow = std::numeric_limits<float>::infinity();
constexpr float kNoHigh = -std::numeric_limits<float>::infinity();

// Neighbouring bins merge in pairs: each covers twice the frames from here on.
void MergePairs(SignalEnvelope &envelope) {
    const size_t merged = (envelope.low.size() + 1) / 2;
    for (size_t bin = 0; bin < merged; ++bin) {
        // With an odd count the last bin is paired with itself, so five bins become three. Working
        // in place is possible because bin is never past a, so no value is overwritten before it
        // is read.
        const size_t a = 2 * bin, b = std::min(2 * bin + 1, envelope.low.size() - 1);
        envelope.low[bin] = std::min(envelope.low[a], envelope.low[b]);
        envelope.high[bin] = std::max(envelope.high[a], envelope.high[b]);
        envelope.marked[bin] = envelope.marked[a] | envelope.marked[b];
    }
    envelope.low.resize(merged);
    envelope.high.resize(merged);
    envelope.marked.resize(merged);
    envelope.binFrames *= 2;
}

// Makes room for the bin that holds frame, merging as often as it takes.
size_t BinOf(SignalEnvelope &envelope, int64_t frame) {
    // With at most 8 bins of one frame each, frame 20 needs two merges: 20, then 10, then 5, which
    // is bin 5 at four frames a bin. Any bin number obtained earlier is stale after this.
    while (size_t(frame / envelope.binFrames) >= envelope.mostBins)
        MergePairs(envelope);
    const size_t bin = size_t(frame / envelope.binFrames);
    if (bin >= envelope.low.size()) {
        // Bins skipped on the way are added as empty ones, which happens when marks run ahead of
        // the sound.
        envelope.low.resize(bin + 1, kNoLow);
        envelope.high.resize(bin + 1, kNoHigh);
        envelope.marked.resize(bin + 1, 0);
    }
    return bin;
}

// The lowest and highest of count samples stride apart, folded into low and high. The usual
// channel counts get loops of a fixed stride, which the compiler turns into vector code.
template <size_t kStride>
void FoldRun(const float *sample, size_t count, size_t, float &low, float &high) {
    for (size_t i = 0; i < count; ++i) {
        const float value = sample[i * kStride];
        // A comparison with NaN is false, so such a sample changes neither bound.
        low = value < low ? value : low;
        high = value > high ? value : high;
    }
}

// Stride 0 stands for any other channel count, with the real stride passed at run time.
template <>
void FoldRun<0>(const float *sample, size_t count, size_t stride, float &low, float &high) {
    for (size_t i = 0; i < count; ++i, sample += stride) {
        low = *sample < low ? *sample : low;
        high = *sample > high ? *sample : high;
    }
}

} // namespace

SignalEnvelope MakeSignalEnvelope(int columns) {
    SignalEnvelope envelope;
    envelope.mostBins = std::max<size_t>(1, size_t(std::max(columns, 1)) * kBinsPerColumn);
    return envelope;
}

void GatherFrames(SignalEnvelope &envelope, const float *interleaved, size_t frames,
                  int32_t channels) {
    const size_t stride = size_t(channels);
    size_t done = 0;
    while (done < frames) {
        // Asked again on each turn, because a merge changes both the bin number and binFrames,
        // which the next line reads.
        const size_t bin = BinOf(envelope, envelope.frames);
        const int64_t binEnd = int64_t(bin + 1) * envelope.binFrames;
        // A run stops at the end of the bin or of the input. With four frames a bin and 6 already
        // gathered, 10 new frames are taken as 2, 4 and 4.
        const size_t run = size_t(std::min<int64_t>(binEnd - envelope.frames, frames - done));
        // Starts from the stored values, as an earlier call may have left this bin partly filled.
        float low = envelope.low[bin], high = envelope.high[bin];
        const float *sample = interleaved + done * stride;
        if (stride == 2)
            FoldRun<2>(sample, run, stride, low, high);
        else if (stride == 1)
            FoldRun<1>(sample, run, stride, low, high);
        else
            FoldRun<0>(sample, run, stride, low, high);
        envelope.low[bin] = low;
        envelope.high[bin] = high;
        envelope.frames += int64_t(run);
        done += run;
    }
}

void MarkFrames(SignalEnvelope &envelope, int64_t start, int64_t end) {
    if (end <= start)
        return;
    BinOf(envelope, end - 1); // merges first, so that the bins below stay valid
    for (size_t bin = size_t(start / envelope.binFrames);
         bin <= size_t((end - 1) / envelope.binFrames); ++bin)
        envelope.marked[bin] = 1;
}

ColumnRange ColumnsOfFrames(int64_t start, int64_t end, int64_t spanFrames, int columns) {
    if (spanFrames <= 0 || columns <= 0)
        return {0, 0};
    const auto scaled = [&](int64_t frame) {
        // 128 bits, because a large frame number times the columns could overflow 64.
        return __int128(std::max<int64_t>(frame, 0)) * columns;
    };
    // The start is rounded down and the end up, so every column touched is included. With 1000
    // frames on 100 columns, frames [15, 25) give first 1 and last 3 - 1 = 2.
    const int64_t first = int64_t(scaled(start) / spanFrames);
    const int64_t last = int64_t((scaled(end) + spanFrames - 1) / spanFrames) - 1;
    const int64_t clampedFirst = std::clamp<int64_t>(first, 0, columns - 1);
    // The last column is never before the first, so even an empty range yields one column.
    return {int(clampedFirst), int(std::clamp<int64_t>(last, clampedFirst, columns - 1))};
}

std::vector<EnvelopeColumn> EnvelopeColumns(const SignalEnvelope &envelope, int64_t spanFrames,
                                            int columns) {
    std::vector<EnvelopeColumn> shown(size_t(std::max(columns, 0)));
    if (columns <= 0 || spanFrames <= 0)
        return shown;
    for (size_t bin = 0; bin < envelope.low.size(); ++bin) {
        const int64_t first = int64_t(bin) * envelope.binFrames;
        if (first >= spanFrames)
            break;
        // Many bins may share a column, or one bin may fill several; the final bin is cut off at
        // the span.
        const ColumnRange range = ColumnsOfFrames(
            first, std::min(first + envelope.binFrames, spanFrames), spanFrames, columns);
        const bool sound = envelope.low[bin] <= envelope.high[bin];
        for (int column = range.first; column <= range.last; ++column) {
            EnvelopeColumn &at = shown[size_t(column)];
            if (sound) {
                // The column's first bin with sound sets the bounds outright, so the initial
                // values never mix in.
                at.low = at.sound ? std::min(at.low, envelope.low[bin]) : envelope.low[bin];
                at.high = at.sound ? std::max(at.high, envelope.high[bin]) : envelope.high[bin];
                at.sound = true;
            }
            // Marks are carried over even from bins that hold no sound.
            at.marked = at.marked || envelope.marked[bin];
        }
    }
    return shown;
}
