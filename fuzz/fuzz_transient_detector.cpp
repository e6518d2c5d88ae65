// Feeds arbitrary packets in arbitrary frame layouts to the transient detector's scan and holds it
// to the step-by-step reference model: the scan with its fast path and the scan step by step must
// both name the step the model fires at, or none, and DetectTransient in an armed run must set its
// event exactly then; any disagreement aborts. The packet is scanned in place, in a buffer that
// ends where it does, so that AddressSanitizer sees any read past its end.
//
// Input: four header bytes, then either the packet's bytes themselves or a script that writes the
// first channel (long calm runs, crossings, zeros, edge patterns, near-Nyquist alternation: what
// raw bytes rarely hold and the detector's block checks care about).
//   byte 0: the width: 32, 16, 24, 8 or 64 bits, or any width from bytes 0 and 1
//   byte 2: the channel count, signed
//   byte 3: bits 0-2 the rate; bit 3 a script; bits 4-5 what the other channels carry;
//           bits 6-7 bytes cut from the end of a scripted packet

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "audio/transient_detector.h"
#include "checks/armed_detector.h"
#include "reference/reference_detector.h"

namespace {

const uint32_t kRates[] = {44100, 48000, 96000, 192000, 32000, 0, 22050, 8000};

const uint32_t kEdgePatterns[] = {
    0x00000000, 0x00000001, 0x0000FFFF, 0x00010000, 0x3FFFFFFF, 0x40000000, 0x7FFFFFFE, 0x7FFFFFFF,
    0x80000000, 0x80000001, 0x8000FFFF, 0x80010000, 0xBFFFFFFF, 0xC0000000, 0xC0000001, 0xFFFFFFFE,
};

uint16_t Width(const uint8_t *header) {
    switch (header[0] & 7) {
    case 0:
    case 1:
    case 2:
        return 32;
    case 3:
        return 16;
    case 4:
        return 24;
    case 5:
        return 8;
    case 6:
        return 64;
    default:
        // Mostly small widths, sometimes any width a format block can carry.
        return header[0] & 0x80 ? uint16_t(header[0] << 8 | header[1]) : header[1] & 0x7F;
    }
}

// The first channel the script describes. Each script byte: the top three bits an action, the
// low five an amount.
std::vector<uint32_t> RunScript(const uint8_t *script, size_t size) {
    constexpr size_t kMaxFrames = 8192;
    std::vector<uint32_t> frames;
    float magnitude = 0.3f;
    float sign = 1;
    auto emit = [&](uint32_t pattern, size_t count) {
        for (; count > 0 && frames.size() < kMaxFrames; --count)
            frames.push_back(pattern);
    };
    for (size_t i = 0; i < size; ++i) {
        const unsigned amount = script[i] & 31;
        switch (script[i] >> 5) {
        case 0: // a short calm run, easing off
            for (unsigned n = 0; n <= amount; ++n, magnitude *= 0.999f)
                emit(std::bit_cast<uint32_t>(sign * magnitude), 1);
            break;
        case 1: // a crossing
            sign = -sign;
            emit(std::bit_cast<uint32_t>(sign * magnitude), 1);
            break;
        case 2: // a new size, up to 2.0 and past it
            magnitude = float(amount + 1) / 16;
            emit(std::bit_cast<uint32_t>(sign * magnitude), 1);
            break;
        case 3: // digital silence
            emit(0, amount % 8 + 1);
            break;
        case 4:
            emit(kEdgePatterns[amount % std::size(kEdgePatterns)], 1);
            break;
        case 5: // the next four script bytes as one pattern
            if (i + 4 < size) {
                emit(uint32_t(script[i + 1]) | uint32_t(script[i + 2]) << 8 |
                         uint32_t(script[i + 3]) << 16 | uint32_t(script[i + 4]) << 24,
                     1);
                i += 4;
            }
            break;
        case 6: // alternation on every frame
            for (unsigned n = 0; n <= amount; ++n) {
                sign = -sign;
                emit(std::bit_cast<uint32_t>(sign * magnitude), 1);
            }
            break;
        default: // a long calm run
            emit(std::bit_cast<uint32_t>(sign * magnitude), 8 * (amount + 1));
            break;
        }
    }
    return frames;
}

std::vector<BYTE> Interleave(const std::vector<uint32_t> &firstChannel, uint16_t bits,
                             int32_t channels, int filler, size_t cut) {
    const int sampleBytes = bits / 8;
    std::vector<BYTE> bytes;
    if (channels <= 0 || sampleBytes == 0 || sampleBytes > 8 || channels > 16)
        return bytes;
    for (size_t frame = 0; frame < firstChannel.size(); ++frame) {
        for (int32_t channel = 0; channel < channels; ++channel) {
            uint32_t pattern = firstChannel[frame];
            if (channel != 0)
                pattern = filler == 0   ? (frame % 2 ? 0xBF800000u : 0x3F800000u) // -1.0, +1.0
                          : filler == 1 ? 0x3E800000u                             // 0.25
                                        : uint32_t(frame * 2654435761u);
            for (int i = 0; i < sampleBytes; ++i)
                bytes.push_back(i < 4 ? BYTE(pattern >> (8 * i)) : BYTE(0));
        }
    }
    bytes.resize(bytes.size() - std::min(cut, bytes.size()));
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 4)
        return 0;

    const TransientFormat format{Width(input), int8_t(input[2]), kRates[input[3] & 7]};
    const std::vector<BYTE> scripted =
        input[3] & 8 ? Interleave(RunScript(input + 4, size - 4), format.bitsPerSample,
                                  format.channels, (input[3] >> 4) & 3, input[3] >> 6)
                     : std::vector<BYTE>(input + 4, input + size);
    // An exact-size copy, so that the packet ends where its allocation does.
    const std::vector<BYTE> packet(scripted.begin(), scripted.end());
    const int32_t length = int32_t(packet.size());

    const ReferenceVerdict expected = ReferenceDetectTransient(
        packet.data(), length, format.bitsPerSample, format.channels, format.sampleRate);
    const int64_t expectedStep = expected.fires ? expected.stepStart : kNoTransient;
    const int64_t fast = ScanForTransient(packet.data(), length, format, kNeverStopped);
    const int64_t steps = ScanForTransientStepByStep(packet.data(), length, format, kNeverStopped);
    const bool wrapped = DetectTransientInArmedRun(packet.data(), length, format);
    if (fast != expectedStep || steps != expectedStep || wrapped != expected.fires) {
        std::fprintf(stderr,
                     "reference step %lld, scan %lld, step by step %lld, DetectTransient %s: "
                     "%u bits x %d at %u Hz, %zu bytes\n",
                     static_cast<long long>(expectedStep), static_cast<long long>(fast),
                     static_cast<long long>(steps), wrapped ? "fired" : "stayed quiet",
                     unsigned(format.bitsPerSample), int(format.channels),
                     unsigned(format.sampleRate), packet.size());
        std::abort();
    }
    return 0;
}
