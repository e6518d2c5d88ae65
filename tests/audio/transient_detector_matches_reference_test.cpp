// The detector against the step-by-step reference model, over generated packets: music-like
// signals, sign alternation near the Nyquist rate, clicks, zeros, out-of-range patterns and raw
// bytes, in several widths and channel counts, cut at several lengths and placed at every
// alignment. Any disagreement on whether the event is set is a fault of one or the other.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "audio/transient_detector.h"
#include "checks/run_checks.h"
#include "reference/reference_detector.h"
#include "run/run_state.h"

namespace {

uint32_t F(double value) {
    return std::bit_cast<uint32_t>(float(value));
}

// Patterns at and around the edges of what the detector accepts.
const uint32_t kSpecialPatterns[] = {
    0x00000000, 0x00000001, 0x0000FFFF, 0x00010000, 0x3FFFFFFF, 0x40000000,  0x7FFFFFFE,
    0x7FFFFFFF, 0x80000000, 0x80000001, 0x8000FFFF, 0x80010000, 0xBFFFFFFF,  0xC0000000,
    0xC0000001, 0xFFFFFFFE, 0xFFFFFFFF, F(2.0),     F(-2.5),    F(INFINITY), F(NAN),
};

struct Format {
    int bits;
    int channels;
};

std::string Describe(Format format) {
    return std::to_string(format.bits) + " bits x " + std::to_string(format.channels);
}

void PrintTo(Format format, std::ostream *out) {
    *out << Describe(format);
}

// What the other channels carry: each filling is something a detector that read the wrong
// channel would answer differently to.
enum class Filler { Alternation, Constant, Noise };

// Interleaved frames whose first channel holds the given patterns, starting offset bytes into
// storage that ends where the packet does, so that AddressSanitizer sees any read past its end.
struct Packet {
    std::vector<BYTE> storage;
    size_t offset = 0;
    const BYTE *data() const { return storage.data() + offset; }
    int32_t size() const { return int32_t(storage.size() - offset); }
};

Packet Build(Format format, const std::vector<uint32_t> &firstChannel, Filler filler, size_t offset,
             std::mt19937 &rng) {
    const int sampleBytes = format.bits / 8;
    Packet packet;
    packet.offset = offset;
    packet.storage.assign(offset, 0xA5);
    for (size_t frame = 0; frame < firstChannel.size(); ++frame) {
        for (int channel = 0; channel < format.channels; ++channel) {
            uint32_t pattern = firstChannel[frame];
            if (channel != 0) {
                switch (filler) {
                case Filler::Alternation:
                    pattern = frame % 2 ? F(-1.0) : F(1.0);
                    break;
                case Filler::Constant:
                    pattern = F(0.25);
                    break;
                case Filler::Noise:
                    pattern = uint32_t(rng());
                    break;
                }
            }
            for (int i = 0; i < sampleBytes; ++i)
                packet.storage.push_back(i < 4 ? BYTE(pattern >> (8 * i)) : BYTE(rng()));
        }
    }
    return packet;
}

double Uniform(std::mt19937 &rng, double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(rng);
}

int Between(std::mt19937 &rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

// A few partials well below the Nyquist rate: long runs of one sign.
std::vector<double> Music(std::mt19937 &rng, int frames, double peak) {
    const int partials = Between(rng, 1, 4);
    std::vector<double> freq, amp, phase;
    for (int p = 0; p < partials; ++p) {
        freq.push_back(Uniform(rng, 20, 3000));
        amp.push_back(peak / partials * Uniform(rng, 0.2, 1.0));
        phase.push_back(Uniform(rng, 0, 2 * M_PI));
    }
    std::vector<double> samples(frames);
    for (int i = 0; i < frames; ++i)
        for (int p = 0; p < partials; ++p)
            samples[i] += amp[p] * std::sin(2 * M_PI * freq[p] * i / 48000 + phase[p]);
    return samples;
}

std::vector<uint32_t> Floats(const std::vector<double> &samples) {
    std::vector<uint32_t> patterns;
    for (double sample : samples)
        patterns.push_back(F(sample));
    return patterns;
}

// Full-scale signed integers of the given width, sign-extended to 32 bits.
std::vector<uint32_t> Integers(const std::vector<double> &samples, int bits) {
    const double scale = bits >= 32 ? 2147483647.0 : double((1ll << (bits - 1)) - 1);
    std::vector<uint32_t> patterns;
    for (double sample : samples)
        patterns.push_back(uint32_t(int64_t(std::clamp(sample, -1.0, 1.0) * scale)));
    return patterns;
}

struct Generated {
    Format format;
    std::vector<uint32_t> firstChannel;
};

using Generator = std::function<Generated(std::mt19937 &)>;

Format FloatFormat(std::mt19937 &rng) {
    static const int kChannels[] = {1, 2, 2, 2, 3, 6, 8};
    return {32, kChannels[Between(rng, 0, 6)]};
}

Generated MusicLike(std::mt19937 &rng) {
    const Format format = FloatFormat(rng);
    return {format, Floats(Music(rng, Between(rng, 1, 2000), Uniform(rng, 0.05, 1.0)))};
}

// A tone just below the Nyquist rate flips sign on nearly every frame; its slow beat moves
// where the flips fall, which now and then makes two opposite crossings in a row.
Generated NearNyquist(std::mt19937 &rng) {
    const Format format = FloatFormat(rng);
    const int frames = Between(rng, 4, 1500);
    const double freq = 24000 * Uniform(rng, 0.8, 1.0);
    const double amp = Uniform(rng, 0.05, 1.9);
    const double offset = Uniform(rng, -0.05, 0.05);
    std::vector<double> samples(frames);
    for (int i = 0; i < frames; ++i)
        samples[i] = offset + amp * std::sin(2 * M_PI * freq * i / 48000 + Uniform(rng, 0, 0.3));
    return {format, Floats(samples)};
}

// Quiet music with a few short pulses of opposite crossings of random sizes.
Generated Clicks(std::mt19937 &rng) {
    const Format format = FloatFormat(rng);
    auto samples = Music(rng, Between(rng, 8, 1500), Uniform(rng, 0.01, 0.5));
    for (int clicks = Between(rng, 1, 4); clicks > 0; --clicks) {
        const int at = Between(rng, 0, int(samples.size()) - 4);
        const double sign = Between(rng, 0, 1) ? 1 : -1;
        samples[at] = sign * Uniform(rng, 0.1, 2.0);
        samples[at + 1] = -sign * Uniform(rng, 0.1, 2.0);
        samples[at + 2] = -sign * Uniform(rng, 0.1, 2.0);
        samples[at + 3] = sign * Uniform(rng, 0.1, 2.0);
    }
    return {format, Floats(samples)};
}

// Music broken by runs of digital silence and by single patterns at the edges of the ranges.
Generated ZerosAndEdges(std::mt19937 &rng) {
    const Format format = FloatFormat(rng);
    auto patterns = Floats(Music(rng, Between(rng, 8, 1500), Uniform(rng, 0.05, 1.0)));
    for (int runs = Between(rng, 1, 6); runs > 0; --runs) {
        const int at = Between(rng, 0, int(patterns.size()) - 1);
        const int count = std::min(Between(rng, 1, 40), int(patterns.size()) - at);
        std::fill_n(patterns.begin() + at, count, 0u);
    }
    for (int edges = Between(rng, 1, 6); edges > 0; --edges)
        patterns[Between(rng, 0, int(patterns.size()) - 1)] =
            kSpecialPatterns[Between(rng, 0, std::size(kSpecialPatterns) - 1)];
    return {format, patterns};
}

// Arbitrary patterns: edges, anything at all, and small values of either sign.
Generated RawPatterns(std::mt19937 &rng) {
    const Format format = FloatFormat(rng);
    std::vector<uint32_t> patterns(Between(rng, 1, 600));
    for (uint32_t &pattern : patterns) {
        switch (Between(rng, 0, 2)) {
        case 0:
            pattern = kSpecialPatterns[Between(rng, 0, std::size(kSpecialPatterns) - 1)];
            break;
        case 1:
            pattern = uint32_t(rng());
            break;
        default:
            pattern = F(Uniform(rng, -1, 1));
            break;
        }
    }
    return {format, patterns};
}

// Integer PCM of every common width; only 32-bit samples can fire.
Generated IntegerWidths(std::mt19937 &rng) {
    static const int kBits[] = {8, 16, 24, 32, 64};
    const Format format{kBits[Between(rng, 0, 4)], Between(rng, 1, 3)};
    std::vector<double> samples;
    if (Between(rng, 0, 1)) {
        samples = Music(rng, Between(rng, 4, 800), 1.0);
    } else {
        // Swings on every frame. At 32 bits only positives below half scale and negatives of
        // half scale and more are accepted; those are the swings taken.
        samples.resize(Between(rng, 4, 800));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = i % 2 ? -Uniform(rng, 0.5, 1.0) : Uniform(rng, 0.01, 0.49);
    }
    return {format, Integers(samples, format.bits)};
}

class DetectorMatchesReference : public ArmedRunState<> {
protected:
    bool DetectorFires(const BYTE *data, int32_t length, Format format, uint32_t rate) {
        g_runState.bitsPerSample = uint16_t(format.bits);
        g_runState.channels = format.channels;
        g_runState.sampleRate = rate;
        DetectTransient(data, length);
        return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0;
    }

    // Compares both over the packet cut at length; returns the reference's verdict.
    ReferenceVerdict Compare(const Packet &packet, int32_t length, Format format, uint32_t rate,
                             const std::string &what) {
        const ReferenceVerdict expected = ReferenceDetectTransient(
            packet.data(), length, uint16_t(format.bits), format.channels, rate);
        EXPECT_EQ(DetectorFires(packet.data(), length, format, rate), expected.fires)
            << what << ", " << Describe(format) << " at " << rate << " Hz, " << length << " of "
            << packet.size() << " bytes, reference step " << expected.stepStart;
        return expected;
    }

    // The packet whole, cut right after and right before the step the reference fires at, and
    // cut at a random length; at each rate. Returns the verdict on the whole packet at 192 kHz,
    // the rate with the lowest threshold.
    ReferenceVerdict CompareCuts(const Packet &packet, Format format, const std::string &what,
                                 std::mt19937 &rng, std::initializer_list<uint32_t> rates) {
        ReferenceVerdict whole;
        for (uint32_t rate : rates) {
            const ReferenceVerdict verdict = Compare(packet, packet.size(), format, rate, what);
            if (rate == 192000)
                whole = verdict;
            if (verdict.fires) {
                const int32_t stepEnd = int32_t(verdict.stepStart) +
                                        format.bits * format.channels / 8 + format.bits / 8;
                Compare(packet, stepEnd, format, rate, what);
                Compare(packet, stepEnd - 1, format, rate, what);
            }
            Compare(packet, Between(rng, 0, packet.size()), format, rate, what);
        }
        return whole;
    }
};

struct Family {
    const char *name;
    Generator generate;
    int packets;
    // Least numbers of packets that fire and that stay quiet at 192 kHz, so that a family that
    // stopped producing one of the outcomes would be noticed.
    int leastFiring;
    int leastQuiet;
};

TEST_F(DetectorMatchesReference, OnGeneratedPackets) {
    const Family families[] = {
        {"music", MusicLike, 200, 1, 150},
        {"near Nyquist", NearNyquist, 200, 100, 3},
        {"clicks", Clicks, 200, 30, 30},
        {"zeros and edges", ZerosAndEdges, 200, 1, 150},
        {"raw patterns", RawPatterns, 150, 30, 30},
        // Only 32-bit samples can fire, and few of these do.
        {"integer widths", IntegerWidths, 150, 0, 100},
    };
    std::mt19937 rng(20240611);
    for (const Family &family : families) {
        int fired = 0;
        for (int i = 0; i < family.packets; ++i) {
            const Generated generated = family.generate(rng);
            const Filler filler = Filler(Between(rng, 0, 2));
            const Packet packet =
                Build(generated.format, generated.firstChannel, filler, size_t(i % 4), rng);
            const std::string what = std::string(family.name) + " #" + std::to_string(i);
            fired += CompareCuts(packet, generated.format, what, rng,
                                 {44100, 48000, 96000, 192000, 32000})
                         .fires;
        }
        EXPECT_GE(fired, family.leastFiring) << family.name;
        EXPECT_GE(family.packets - fired, family.leastQuiet) << family.name;
    }
}

class DisturbedCalmRun : public DetectorMatchesReference,
                         public ::testing::WithParamInterface<Format> {};

// Every disturbance at every frame of a long calm run, so that it meets every place inside and
// at the edges of whatever blocks the detector checks at once, including the packet's tail.
TEST_P(DisturbedCalmRun, MatchesAtEveryOffset) {
    const Format format = GetParam();
    constexpr int kFrames = 109;
    // What replaces the run's frames from the offset on, given the run's sign.
    using Disturbance = std::vector<uint32_t> (*)(double sign);
    const std::pair<const char *, Disturbance> disturbances[] = {
        {"opposite crossings",
         [](double s) {
             return std::vector{F(s), F(-s), F(-s), F(s)};
         }},
        {"unequal opposite crossings",
         [](double s) {
             return std::vector{F(s), F(-1.75 * s), F(-s), F(s)};
         }},
        {"one crossing for good",
         [](double s) { return std::vector<uint32_t>(kFrames, F(-0.3 * s)); }},
        {"one frame across", [](double s) { return std::vector{F(-0.3 * s)}; }},
        {"zero", [](double) { return std::vector<uint32_t>{0}; }},
        {"zeros", [](double) { return std::vector<uint32_t>(5, 0); }},
        {"0x7FFFFFFF", [](double) { return std::vector<uint32_t>{0x7FFFFFFF}; }},
        {"0xC0000000", [](double) { return std::vector<uint32_t>{0xC0000000}; }},
        {"0x80000000", [](double) { return std::vector<uint32_t>{0x80000000}; }},
        {"skipped", [](double s) { return std::vector{F(2.0 * s)}; }},
        {"zero then crossings",
         [](double s) {
             return std::vector{0u, F(s), F(-s), F(-s), F(s)};
         }},
        // The smallest pattern skipped on the run's side, then crossings that fire or not
        // depending on whether that skip moved the steps by a frame.
        {"edge skip then crossings",
         [](double s) {
             return std::vector{s > 0 ? 0x40000000u : 0xC0000001u, F(s), F(-s), F(-s), F(s)};
         }},
        {"skip inside crossings",
         [](double s) {
             return std::vector{F(s), F(-s), F(4), F(-s), F(s)};
         }},
    };
    std::mt19937 rng(7);
    for (double sign : {1.0, -1.0}) {
        for (const auto &[name, disturbance] : disturbances) {
            const std::vector<uint32_t> patterns = disturbance(sign);
            for (int at = 0; at < kFrames; ++at) {
                std::vector<uint32_t> run(kFrames);
                for (int i = 0; i < kFrames; ++i)
                    run[i] = F(sign * (0.3 + 0.001 * i));
                for (size_t i = 0; i < patterns.size() && at + i < run.size(); ++i)
                    run[at + i] = patterns[i];
                const Packet packet = Build(format, run, Filler::Constant, 0, rng);
                const std::string what = std::string(name) + " at frame " + std::to_string(at) +
                                         (sign > 0 ? " (+)" : " (-)");
                CompareCuts(packet, format, what, rng, {48000, 192000});
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FloatLayouts, DisturbedCalmRun,
                         ::testing::Values(Format{32, 1}, Format{32, 2}, Format{32, 3}),
                         [](const auto &info) {
                             return std::to_string(info.param.channels) + "Channels";
                         });

} // namespace
