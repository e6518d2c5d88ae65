#include "audio/unfireable_blocks.h"

#include <cstring>

#include "run/run_state.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Why a block of steps cannot fire. With 32-bit samples a pattern's value is the pattern itself
// up to 0x7FFFFFFF and the pattern + 2 (wrapping) above it. Call a sample calm when its pattern
// lies in [1, 0x3FFFFFFF] (the positive class) or [0x80000000, 0xBFFFFFFF] (the negative class):
// it is neither zero nor skipped, and its value lies in [1, 2^30 - 1] or [-2^31 + 2, -2^30 + 1].
//
// In a run of calm samples every step accepts both of its samples, so the difference a step saves
// is the one between its own two samples, whatever came before: under 2^30 in size when both are
// of one class, at most 2^31 when they are not (a crossing step). A step fires only when
// |diff - lastDiff| reaches the threshold, and every threshold exceeds 2^31 + 2^30; so it takes two
// crossing steps in a row to fire (for a block's first step: a crossing step after a saved
// difference of 2^30 or more carried in). A block of calm samples without such a pair cannot fire,
// and after it the state follows from its last two samples alone: last is the value of the last,
// and diff and lastDiff are the difference between the two.
//
// The checks below may refuse blocks that could not fire either; they never pass one that could.

namespace {

// 0x40000000 is 2^30.
bool IsLargeDifference(int64_t difference) {
    return difference >= 0x40000000 || difference <= -0x40000000;
}

inline uint32_t Load32(const BYTE *at) {
    uint8_t bytes[4];
    std::memcpy(bytes, at, 4);
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

inline int32_t ValueOf32(uint32_t raw) {
    return static_cast<int32_t>(raw <= 0x7FFFFFFFu ? raw : raw + 2u);
}

#if defined(__SSE2__)

using Vec = __m128i;

// Blocks of eight vectors of four first-channel samples: 32 frames, 16 steps.
constexpr int kBlockVectors = 8;

// The first-channel patterns of the four frames starting at frame.
template <int kFrameBytes>
inline Vec FirstChannelOfFourFrames(const BYTE *frame, int64_t frameBytes) {
    if constexpr (kFrameBytes == 4) {
        return _mm_loadu_si128(reinterpret_cast<const Vec *>(frame));
    } else if constexpr (kFrameBytes == 8) {
        const __m128 first = _mm_loadu_ps(reinterpret_cast<const float *>(frame));
        const __m128 second = _mm_loadu_ps(reinterpret_cast<const float *>(frame + 16));
        return _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
    } else {
        return _mm_setr_epi32(static_cast<int>(Load32(frame)),
                              static_cast<int>(Load32(frame + frameBytes)),
                              static_cast<int>(Load32(frame + 2 * frameBytes)),
                              static_cast<int>(Load32(frame + 3 * frameBytes)));
    }
}

// True when every pattern's top half lies in [0x0001, 0x3FFF], or every one in [0x8000, 0xBFFF]:
// all samples calm and of one class, so no step crosses. Two 16-bit min/max per vector.
template <int n> inline bool AllOfOneClass(const Vec (&samples)[n]) {
    Vec lowest = samples[0];
    Vec highest = samples[0];
    for (int i = 1; i < n; ++i) {
        lowest = _mm_min_epi16(lowest, samples[i]);
        highest = _mm_max_epi16(highest, samples[i]);
    }
    const Vec positive = _mm_and_si128(_mm_cmpgt_epi16(lowest, _mm_setzero_si128()),
                                       _mm_cmplt_epi16(highest, _mm_set1_epi16(0x4000)));
    const Vec negative = _mm_cmplt_epi16(highest, _mm_set1_epi16(-0x4000));
    constexpr int kTopHalves = 0xCCCC; // movemask bytes of the upper 16 bits of each sample
    return (_mm_movemask_epi8(positive) & kTopHalves) == kTopHalves ||
           (_mm_movemask_epi8(negative) & kTopHalves) == kTopHalves;
}

// Bit i set when sample i has its sign bit set. Saturating packs keep the signs.
template <int n>
inline uint32_t SignBits(const Vec (&samples)[n]) {
    static_assert(n == 1 || n % 4 == 0, "four vectors at a time, or one");
    if constexpr (n == 1) {
        return uint32_t(_mm_movemask_ps(_mm_castsi128_ps(samples[0])));
    } else {
        uint32_t bits = 0;
        for (int i = 0; i < n; i += 4) {
            const Vec first = _mm_packs_epi32(samples[i], samples[i + 1]);
            const Vec second = _mm_packs_epi32(samples[i + 2], samples[i + 3]);
            bits |= uint32_t(_mm_movemask_epi8(_mm_packs_epi16(first, second))) << (4 * i);
        }
        return bits;
    }
}

// True when every pattern's top half lies in [0x0001, 0x3FFF] or [0x8001, 0xBFFF] (all samples
// calm) and no two steps in a row cross, nor the first step when crossingIn says a large
// difference is carried in. crossingOut then tells whether the last step crosses.
template <int n>
inline bool CrossingsApart(const Vec (&samples)[n], bool crossingIn, bool &crossingOut) {
    static_assert(n <= 8, "one bit a sample in 32 bits");
    // Doubling a top half drops its sign bit; a calm one leaves a positive 16-bit value.
    Vec lowestDoubled = _mm_add_epi16(samples[0], samples[0]);
    for (int i = 1; i < n; ++i)
        lowestDoubled = _mm_min_epi16(lowestDoubled, _mm_add_epi16(samples[i], samples[i]));
    constexpr int kTopHalves = 0xCCCC;
    const Vec calm = _mm_cmpgt_epi16(lowestDoubled, _mm_setzero_si128());
    if ((_mm_movemask_epi8(calm) & kTopHalves) != kTopHalves)
        return false;
    const uint32_t negative = SignBits(samples);
    const uint32_t crossing = (negative ^ (negative >> 1)) & 0x55555555u; // bit 2j: step j crosses
    if ((crossing & (crossing >> 2)) != 0 || (crossingIn && (crossing & 1)))
        return false;
    crossingOut = ((crossing >> (4 * n - 2)) & 1) != 0;
    return true;
}

template <int kFrameBytes>
int64_t Skip(const BYTE *data, int64_t length, int64_t frameBytes, TransientScan &scan) {
    if constexpr (kFrameBytes != 0)
        frameBytes = kFrameBytes;
    const int64_t vectorBytes = 4 * frameBytes;
    const int64_t blockBytes = kBlockVectors * vectorBytes;
    const int64_t start = scan.pos;
    int64_t pos = start;
    bool crossingIn = IsLargeDifference(scan.lastDiff);
    int64_t exactUntil = length;
    bool tailTried = false;

    for (;;) {
        // Checked once a block rather than once a step: no step inside a block this pass vouches
        // for can set the event, so a stop is seen exactly as early as it matters.
        if (g_runState.running.load() == 0) {
            exactUntil = pos;
            break;
        }
        if (pos + blockBytes <= length) {
            Vec block[kBlockVectors];
            for (int i = 0; i < kBlockVectors; ++i)
                block[i] =
                    FirstChannelOfFourFrames<kFrameBytes>(data + pos + i * vectorBytes, frameBytes);
            if (AllOfOneClass(block)) {
                crossingIn = false;
                pos += blockBytes;
                continue;
            }
            if (CrossingsApart(block, crossingIn, crossingIn)) {
                pos += blockBytes;
                continue;
            }
            // Walk the block four frames at a time up to what needs exact steps; the rest of the
            // block goes to them as well, so that a packet that never passes costs little more
            // than exact steps alone.
            const int64_t blockEnd = pos + blockBytes;
            for (int i = 0; i < kBlockVectors; ++i) {
                const Vec four[1] = {block[i]};
                if (!CrossingsApart(four, crossingIn, crossingIn))
                    break;
                pos += vectorBytes;
            }
            exactUntil = blockEnd;
            break;
        }
        const int64_t tailEnd = pos + (length - pos) / vectorBytes * vectorBytes;
        if (tailEnd > pos && tailEnd >= blockBytes && !tailTried) {
            // Fewer than a block's frames are left: check the block that ends where they do.
            // Its frames before pos were scanned already; all of one class, they only make the
            // check stricter.
            tailTried = true;
            Vec block[kBlockVectors];
            for (int i = 0; i < kBlockVectors; ++i)
                block[i] = FirstChannelOfFourFrames<kFrameBytes>(
                    data + tailEnd - blockBytes + i * vectorBytes, frameBytes);
            if (AllOfOneClass(block)) {
                crossingIn = false;
                pos = tailEnd;
                continue;
            }
        }
        if (pos + vectorBytes <= length) {
            const Vec four[1] = {FirstChannelOfFourFrames<kFrameBytes>(data + pos, frameBytes)};
            if (CrossingsApart(four, crossingIn, crossingIn)) {
                pos += vectorBytes;
                continue;
            }
            exactUntil = pos + vectorBytes;
            break;
        }
        break;
    }

    if (pos != start) {
        const int32_t before = ValueOf32(Load32(data + pos - 2 * frameBytes));
        const int32_t last = ValueOf32(Load32(data + pos - frameBytes));
        scan.pos = pos;
        scan.last = last;
        scan.diff = static_cast<int32_t>(uint32_t(last) - uint32_t(before));
        scan.lastDiff = scan.diff;
    }
    return exactUntil;
}

#endif

} // namespace

int64_t SkipUnfireableBlocks(const BYTE *data, int64_t length, int32_t frameBytes,
                             TransientScan &scan) {
#if defined(__SSE2__)
    switch (frameBytes) {
    case 4:
        return Skip<4>(data, length, frameBytes, scan);
    case 8:
        return Skip<8>(data, length, frameBytes, scan);
    default:
        return Skip<0>(data, length, frameBytes, scan);
    }
#else
    (void)data;
    (void)frameBytes;
    (void)scan;
    return length;
#endif
}
