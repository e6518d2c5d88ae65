#pragma once
// What a sound's first channel does over time, gathered as the sound streams by, in a bounded
// number of bins: each bin keeps the lowest and highest sample of its stretch and whether any of
// its frames was marked (a packet that fired, a hit). When the bins run out, neighbours merge in
// pairs and each bin covers twice the frames, so an hour costs no more memory than a second and
// nothing is dropped because it is short: a single loud sample or a single fired packet stays in
// its bin's stretch.

#include <cstddef>
#include <cstdint>
#include <vector>

struct SignalEnvelope {
    int64_t binFrames = 1; // frames a bin covers, a power of two
    size_t mostBins = 0;
    std::vector<float> low, high; // per bin; low > high where the bin holds no sample
    std::vector<uint8_t> marked;  // per bin: 1 where a marked frame lies
    int64_t frames = 0;           // frames gathered so far
};

// An envelope that keeps at least four bins to each of columns pixel columns, however long the
// sound turns out to be.
SignalEnvelope MakeSignalEnvelope(int columns);

// Takes interleaved frames of channels samples each; only the first channel is kept.
void GatherFrames(SignalEnvelope &envelope, const float *interleaved, size_t frames,
                  int32_t channels);

// Marks the frames [start, end), which may lie beyond those gathered (a last packet padded
// out with silence).
void MarkFrames(SignalEnvelope &envelope, int64_t start, int64_t end);

// What one pixel column shows: the stretch of every bin that overlaps it.
struct EnvelopeColumn {
    bool sound = false; // any sample lies in it
    float low = 0, high = 0;
    bool marked = false;
};

// Frames [0, spanFrames) spread over columns pixel columns: column c covers the time from frame
// c * spanFrames / columns to frame (c + 1) * spanFrames / columns, fractions included, and the
// frames [start, end) take every column their time overlaps, at least one.
struct ColumnRange {
    int first, last;
};
ColumnRange ColumnsOfFrames(int64_t start, int64_t end, int64_t spanFrames, int columns);

// The envelope cut into columns pixel columns over frames [0, spanFrames).
std::vector<EnvelopeColumn> EnvelopeColumns(const SignalEnvelope &envelope, int64_t spanFrames,
                                            int columns);
