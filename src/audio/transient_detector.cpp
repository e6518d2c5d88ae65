#include "audio/transient_detector.h"

#include <cstring>

#include "audio/unfireable_blocks.h"
#include "run/run_state.h"

namespace {

// Second-difference size at or above which a packet fires, by sample rate; 0 means the rate has
// no threshold and never fires. The values are tuned per rate and deliberately not monotonic.
uint64_t ThresholdFor(uint32_t sampleRate) {
    switch (sampleRate) {
    case 44100:
        return 4288000000u;
    case 48000:
        return 4290000000u;
    case 96000:
        return 4285000000u;
    case 192000:
        return 4272000000u;
    default:
        return 0;
    }
}

// Patterns outside the range a sane sample takes. Read as 32-bit floats they are the magnitudes
// of 2.0 and above, the infinities and the NaNs (apart from -2.0 and 0x7FFFFFFF themselves).
bool IsOutOfRange(uint32_t raw) {
    return (raw > 0x3FFFFFFFu && raw < 0x7FFFFFFFu) || raw > 0xC0000000u;
}

// The product wraps as 32-bit arithmetic would.
int32_t FrameBytes(int32_t bits, int32_t channels) {
    return static_cast<int32_t>(static_cast<uint32_t>(int64_t(bits) * channels)) / 8;
}

// What the frame layout and rate imply for a scan.
struct Layout {
    int32_t frameBytes = 0;
    int32_t sampleBytes = 0;
    uint64_t maxPositive = 0; // largest positive N-bit value; above it a pattern is negative
    uint64_t threshold = 0;

    explicit Layout(const TransientFormat &format) {
        const int32_t b = format.bitsPerSample;
        frameBytes = FrameBytes(b, format.channels);
        sampleBytes = b / 8;
        maxPositive = b >= 33 ? UINT64_MAX : b >= 1 ? (uint64_t(1) << (b - 1)) - 1 : 0;
        threshold = ThresholdFor(format.sampleRate);
    }
};

// Little-endian raw pattern of the sample at offset; only the low four bytes of a wider container
// are kept. False when the sample runs past the end of the packet.
inline bool ReadRaw(const BYTE *data, int64_t length, int64_t offset, int32_t sampleBytes,
                    uint32_t &raw) {
    if (offset + sampleBytes > length)
        return false;
    if (sampleBytes >= 4) {
        uint8_t bytes[4];
        std::memcpy(bytes, data + offset, 4);
        raw = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
              uint32_t(bytes[3]) << 24;
        return true;
    }
    raw = 0;
    for (int32_t i = 0; i < sampleBytes; ++i)
        raw |= uint32_t(data[offset + i]) << (8 * i);
    return true;
}

// The scan step by step from where scan stands; steps that start at or past exactUntil in 32-bit
// packets first try to jump over blocks of steps that cannot fire. Kept out of line so that a
// packet jumped over whole does not pay for setting up its registers.
[[gnu::noinline]] int64_t ScanSteps(const BYTE *data, int32_t length, const TransientFormat &format,
                                    const std::atomic<LONG> &running, TransientScan &scan,
                                    int64_t exactUntil) {
    const Layout layout(format);
    const int32_t bits = format.bitsPerSample;
    for (;;) {
        if (running.load() == 0)
            return kNoTransient;
        if (layout.frameBytes <= 0)
            return kNoTransient; // a frame of no bytes could never advance the scan

        if (bits == 32 && scan.pos >= exactUntil) {
            exactUntil = SkipUnfireableBlocks(data, length, layout.frameBytes, running, scan);
            if (scan.pos >= length)
                return kNoTransient;
            continue; // running is checked again before the next step
        }

        bool skipped = false;
        for (int64_t offset : {scan.pos, scan.pos + layout.frameBytes}) {
            uint32_t raw;
            if (!ReadRaw(data, length, offset, layout.sampleBytes, raw))
                return kNoTransient;
            if (raw == 0)
                continue; // digital silence carries no difference
            if (IsOutOfRange(raw)) {
                skipped = true;
                break;
            }
            // Negative values come out 2 above two's complement: 2 * maxPositive is 2^N - 2.
            const int32_t value =
                raw <= layout.maxPositive
                    ? static_cast<int32_t>(raw)
                    : static_cast<int32_t>(raw - static_cast<uint32_t>(2 * layout.maxPositive));
            if (scan.last != 0)
                scan.diff = static_cast<int32_t>(uint32_t(value) - uint32_t(scan.last));
            scan.last = value;
        }
        if (skipped) {
            scan.pos += layout.frameBytes;
            continue;
        }

        if (scan.lastDiff == 0) {
            scan.lastDiff = scan.diff;
        } else {
            const int64_t d = scan.diff - scan.lastDiff;
            scan.lastDiff = scan.diff;
            uint64_t m = d < 0 ? uint64_t(-d) : uint64_t(d);
            if (bits < 16)
                m = m * 65535 / 255;
            if (bits <= 16)
                m &= 0xFFFFFFFFu;
            if (layout.threshold != 0 && m >= layout.threshold)
                return scan.pos; // the rest of the packet is not read
        }

        scan.pos += 2 * int64_t(layout.frameBytes);
        if (scan.pos >= length)
            return kNoTransient;
    }
}

} // namespace

int64_t ScanForTransient(const BYTE *data, int32_t length, const TransientFormat &format,
                         const std::atomic<LONG> &running) {
    if (length <= 0)
        return kNoTransient;

    // The first step's checks, done here so that the usual packet, of 32-bit samples all of
    // which can be jumped over, costs no more than the jumps.
    if (running.load() == 0)
        return kNoTransient;
    TransientScan scan;
    int64_t exactUntil = 0;
    if (format.bitsPerSample == 32) {
        const int32_t frameBytes = FrameBytes(32, format.channels);
        if (frameBytes <= 0)
            return kNoTransient;
        exactUntil = SkipUnfireableBlocks(data, length, frameBytes, running, scan);
        if (scan.pos >= length)
            return kNoTransient;
    }
    return ScanSteps(data, length, format, running, scan, exactUntil);
}

int64_t ScanForTransientStepByStep(const BYTE *data, int32_t length, const TransientFormat &format,
                                   const std::atomic<LONG> &running) {
    if (length <= 0)
        return kNoTransient;
    TransientScan scan;
    return ScanSteps(data, length, format, running, scan, INT64_MAX);
}

// The format is written only while no run is active, so one read of it holds for the packet.
void DetectTransient(const BYTE *data, int32_t length) {
    const TransientFormat format{g_runState.bitsPerSample.load(std::memory_order_relaxed),
                                 g_runState.channels.load(std::memory_order_relaxed),
                                 g_runState.sampleRate.load(std::memory_order_relaxed)};
    if (ScanForTransient(data, length, format, g_runState.running) != kNoTransient)
        SetEvent(g_runState.vibEvent.load(std::memory_order_relaxed));
}
