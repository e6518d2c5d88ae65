#include "audio/unfireable_blocks.h"

#include <cstring>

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
// difference of 2^30 or more carried in). A step that evaluates nothing because lastDiff is 0
// only loses a chance to fire. A block of calm samples without such a pair cannot fire, and after
// it the state follows from its last two samples alone: last is the value of the last, and diff
// and lastDiff are the difference between the two.
//
// The checks below may refuse blocks that could not fire either; they never pass one that could.

namespace {

#if defined(__SSE2__)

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

// What a block's OR and AND of its patterns tell: whether every sample is calm in the narrower
// sense checked here (bit 30 clear and bit 29 set: patterns in [0x20000000, 0x3FFFFFFF] or
// [0xA0000000, 0xBFFFFFFF], which as floats leaves out only magnitudes below 2^-63 and -2.0
// itself), and whether they all share one class.
struct BlockSummary {
    bool allCalm;
    bool oneClass;
};

// Over the first channel of the 4n frames at first, combined as they are read.
template <int n, int kFrameBytes>
inline BlockSummary Summarise(const BYTE *first, int64_t frameBytes) {
    Vec any = FirstChannelOfFourFrames<kFrameBytes>(first, frameBytes);
    Vec every = any;
    for (int i = 1; i < n; ++i) {
        const Vec four =
            FirstChannelOfFourFrames<kFrameBytes>(first + i * 4 * frameBytes, frameBytes);
        any = _mm_or_si128(any, four);
        every = _mm_and_si128(every, four);
    }
    // Bit 31 of each lane: bit 29 set in every pattern and bit 30 in none.
    const Vec calm = _mm_andnot_si128(_mm_slli_epi32(any, 1), _mm_slli_epi32(every, 2));
    const int someNegative = _mm_movemask_ps(_mm_castsi128_ps(any));
    const int allNegative = _mm_movemask_ps(_mm_castsi128_ps(every));
    return {_mm_movemask_ps(_mm_castsi128_ps(calm)) == 0xF,
            someNegative == 0 || allNegative == 0xF};
}

// Bit i set when the first channel of frame i of the 4n frames at first has its sign bit set.
// Saturating packs keep the signs.
template <int n, int kFrameBytes> inline uint64_t SignBits(const BYTE *first, int64_t frameBytes) {
    static_assert(n == 1 || n % 4 == 0, "four vectors at a time, or one");
    auto four = [&](int i) {
        return FirstChannelOfFourFrames<kFrameBytes>(first + i * 4 * frameBytes, frameBytes);
    };
    if constexpr (n == 1) {
        return uint64_t(_mm_movemask_ps(_mm_castsi128_ps(four(0))));
    } else {
        uint64_t bits = 0;
        for (int i = 0; i < n; i += 4) {
            const Vec low = _mm_packs_epi32(four(i), four(i + 1));
            const Vec high = _mm_packs_epi32(four(i + 2), four(i + 3));
            bits |= uint64_t(_mm_movemask_epi8(_mm_packs_epi16(low, high))) << (4 * i);
        }
        return bits;
    }
}

// True when every sample of the 4n frames at first is calm and no two steps in a row cross, nor
// the first step when crossingIn says a large difference is carried in. crossingOut then tells
// whether the last step crosses.
template <int n, int kFrameBytes>
inline bool CannotFire(const BYTE *first, int64_t frameBytes, bool crossingIn, bool &crossingOut) {
    static_assert(n <= 16, "one bit a sample in 64 bits");
    const BlockSummary summary = Summarise<n, kFrameBytes>(first, frameBytes);
    if (!summary.allCalm)
        return false;
    if (summary.oneClass) {
        crossingOut = false;
        return true;
    }
    const uint64_t negative = SignBits<n, kFrameBytes>(first, frameBytes);
    // Bit 2j: step j crosses.
    const uint64_t crossing = (negative ^ (negative >> 1)) & 0x5555555555555555u;
    if ((crossing & (crossing >> 2)) != 0 || (crossingIn && (crossing & 1)))
        return false;
    crossingOut = ((crossing >> (4 * n - 2)) & 1) != 0;
    return true;
}

// Where one pass over a packet stands.
struct Pass {
    int64_t pos;
    bool crossingIn;
    int64_t exactUntil;
};

// Jumps over the n vectors at pass.pos if they cannot fire. Otherwise walks them four frames at a
// time up to what needs exact steps and hands the rest of them to exact steps as well, so that a
// packet that never passes costs little more than exact steps alone.
template <int n, int kFrameBytes>
inline bool JumpOver(const BYTE *data, int64_t frameBytes, Pass &pass) {
    if (CannotFire<n, kFrameBytes>(data + pass.pos, frameBytes, pass.crossingIn, pass.crossingIn)) {
        pass.pos += n * 4 * frameBytes;
        return true;
    }
    pass.exactUntil = pass.pos + n * 4 * frameBytes;
    for (int i = 0; i < n; ++i) {
        if (!CannotFire<1, kFrameBytes>(data + pass.pos, frameBytes, pass.crossingIn,
                                        pass.crossingIn))
            break;
        pass.pos += 4 * frameBytes;
    }
    return false;
}

template <int kFrameBytes>
int64_t Skip(const BYTE *data, int64_t length, int64_t frameBytes, const std::atomic<LONG> &running,
             TransientScan &scan) {
    if constexpr (kFrameBytes != 0)
        frameBytes = kFrameBytes;
    const int64_t vectorBytes = 4 * frameBytes;
    const int64_t blockBytes = kBlockVectors * vectorBytes;
    Pass pass{scan.pos, IsLargeDifference(scan.lastDiff), length};
    // Where the last whole vector ends; the pass moves by whole vectors.
    const int64_t end = pass.pos + (length - pass.pos) / vectorBytes * vectorBytes;
    bool tailTried = false;

    for (;;) {
        // Checked once a block rather than once a step: no step inside a block this pass vouches
        // for can set the event, so a stop is seen exactly as early as it matters.
        if (running.load() == 0) {
            pass.exactUntil = pass.pos;
            break;
        }
        const int64_t left = end - pass.pos;
        if (left >= blockBytes) {
            if (JumpOver<kBlockVectors, kFrameBytes>(data, frameBytes, pass))
                continue;
            break;
        }
        if (left >= blockBytes / 2) {
            if (JumpOver<kBlockVectors / 2, kFrameBytes>(data, frameBytes, pass))
                continue;
            break;
        }
        if (left == 0)
            break;
        if (!tailTried && end >= blockBytes / 2) {
            // Too few frames are left for half a block: check the half block that ends where the
            // last whole vector does. Its frames before pos were scanned already; all of one
            // class, they only make the check stricter.
            tailTried = true;
            const BlockSummary summary =
                Summarise<kBlockVectors / 2, kFrameBytes>(data + end - blockBytes / 2, frameBytes);
            if (summary.allCalm && summary.oneClass) {
                pass.crossingIn = false;
                pass.pos = end;
                continue;
            }
        }
        if (JumpOver<1, kFrameBytes>(data, frameBytes, pass))
            continue;
        break;
    }

    // Once the packet is done with, nothing reads the rest of the state.
    if (pass.pos != scan.pos && pass.pos < length) {
        const int32_t before = ValueOf32(Load32(data + pass.pos - 2 * frameBytes));
        const int32_t last = ValueOf32(Load32(data + pass.pos - frameBytes));
        scan.last = last;
        scan.diff = static_cast<int32_t>(uint32_t(last) - uint32_t(before));
        scan.lastDiff = scan.diff;
    }
    scan.pos = pass.pos;
    return pass.exactUntil;
}

#endif

} // namespace

int64_t SkipUnfireableBlocks(const BYTE *data, int64_t length, int32_t frameBytes,
                             const std::atomic<LONG> &running, TransientScan &scan) {
#if defined(__SSE2__)
    switch (frameBytes) {
    case 4:
        return Skip<4>(data, length, frameBytes, running, scan);
    case 8:
        return Skip<8>(data, length, frameBytes, running, scan);
    default:
        return Skip<0>(data, length, frameBytes, running, scan);
    }
#else
    (void)data;
    (void)frameBytes;
    (void)running;
    (void)scan;
    return length;
#endif
}
