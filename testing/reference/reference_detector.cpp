/*
 * Scans a packet in steps of two frames, reading the first channel's sample of each, and fires
 * when the difference between samples changes from one step to the next by at least the rate's
 * threshold. The scan carries the last nonzero sample, the current difference and the previous
 * step's difference from step to step. It ends quietly when the data runs out.
 */
#include "reference/reference_detector.h"

#include <initializer_list>

namespace {

uint64_t ReferenceThreshold(uint32_t sampleRate) {
    switch (sampleRate) {
    case 44100:
        return 0xFF95B000u;
    case 48000:
        return 0xFFB43480u;
    case 96000:
        return 0xFF67E940u;
    case 192000:
        return 0xFEA18C00u;
    default:
        return 0; // no threshold: never fires
    }
}

} // namespace

ReferenceVerdict ReferenceDetectTransient(const uint8_t *data, int32_t length,
                                          uint16_t bitsPerSample, int32_t channels,
                                          uint32_t sampleRate) {
    const ReferenceVerdict quiet;
    if (length <= 0)
        return quiet;

    // Signed 32-bit product, wrapping; the division truncates toward zero.
    const int32_t frameBytes =
        static_cast<int32_t>(uint32_t(bitsPerSample) * static_cast<uint32_t>(channels)) / 8;
    const int32_t sampleBytes = bitsPerSample / 8;
    const uint32_t bits = bitsPerSample;
    // Above 32 bits every 32-bit pattern is at most maxPositive.
    const uint64_t maxPositive = bits == 0 ? 0 : bits > 32 ? UINT64_MAX : (1ull << (bits - 1)) - 1;
    const uint64_t threshold = ReferenceThreshold(sampleRate);
    if (frameBytes <= 0)
        return quiet; // the scan could never advance

    int64_t pos = 0;
    int32_t last = 0;
    int64_t diff = 0;
    int64_t lastDiff = 0;
    for (;;) {
        bool skipped = false;
        for (int64_t s : {pos, pos + frameBytes}) {
            uint32_t raw = 0;
            for (int32_t i = 0; i < sampleBytes; ++i) {
                // A sample cut off by the end of the packet ends the whole scan, even when the
                // step's first sample was complete.
                if (s + i >= length)
                    return quiet;
                // Bytes are little-endian; beyond the fourth they are checked against the length
                // but add nothing to raw.
                if (i < 4)
                    raw |= uint32_t(data[s + i]) << (8 * i);
            }
            // A zero sample leaves last and diff as they were, so a step of zeros keeps the
            // earlier difference.
            if (raw == 0)
                continue;
            const uint32_t value =
                raw <= maxPositive ? raw : raw - static_cast<uint32_t>(2 * maxPositive);
            if ((raw > 0x3FFFFFFFu && raw < 0x7FFFFFFFu) || raw > 0xC0000000u) {
                skipped = true;
                break;
            }
            // A last of 0 stands for no previous sample, so the first one sets only last.
            if (last != 0)
                diff = static_cast<int32_t>(value - static_cast<uint32_t>(last));
            last = static_cast<int32_t>(value);
        }
        if (skipped) {
            // A skipped step moves on by one frame instead of two and leaves lastDiff alone, but
            // keeps what its first sample did to last and diff.
            pos += frameBytes;
            continue;
        }

        // Zero means there is no earlier difference to compare with. Samples 100, 300, 400, 900
        // give 200 in the first step and 500 in the second, so m becomes 300.
        if (lastDiff == 0) {
            lastDiff = diff;
        } else {
            const int64_t d = diff - lastDiff;
            lastDiff = diff;
            uint64_t m = static_cast<uint64_t>(d < 0 ? -d : d);
            if (bits < 16)
                m = m * 65535 / 255;
            if (bits <= 16)
                m &= 0xFFFFFFFFu;
            if (threshold != 0 && m >= threshold)
                return {true, pos};
        }

        pos += 2 * int64_t(frameBytes);
        if (pos >= length)
            return quiet;
    }
}
