// The detector's cost per packet against a floor loop that only reads the first channel of each
// frame: the least any scan of the packet can do. Goal: within 1.5x of the floor on music-like
// sound. Each sound is scanned with the fast path over blocks that cannot fire and step by step,
// so that what the fast path gains, or costs, shows side by side.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "audio/transient_detector.h"

namespace {

constexpr int kChannels = 2;
constexpr uint32_t kRate = 48000;
constexpr TransientFormat kFormat{32, kChannels, kRate};

// 5 ms and 100 ms of audio: a typical packet and the largest the stream holds.
constexpr int kPacketFrames[] = {240, 4800};

std::vector<BYTE> Bytes(const std::vector<float> &samples) {
    std::vector<BYTE> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// Stereo float whose second channel follows the first at 0.8.
std::vector<BYTE> Stereo(int frames, const std::function<double(int frame)> &left) {
    std::vector<float> samples(size_t(frames) * kChannels);
    for (int i = 0; i < frames; ++i) {
        const double value = left(i);
        samples[size_t(i) * kChannels] = float(value);
        samples[size_t(i) * kChannels + 1] = float(0.8 * value);
    }
    return Bytes(samples);
}

// Music-like: a few low partials with a slow swell. Zero crossings stay far apart, so the
// detector never fires and scans every packet to its end.
std::vector<BYTE> MusicPacket(int frames) {
    return Stereo(frames, [](int i) {
        const double t = double(i) / kRate;
        const double swell = 0.6 + 0.3 * std::sin(2 * M_PI * 0.5 * t);
        return swell *
               (0.5 * std::sin(2 * M_PI * 110 * t) + 0.3 * std::sin(2 * M_PI * 220 * t + 0.3) +
                0.1 * std::sin(2 * M_PI * 440 * t + 1.1));
    });
}

// White noise, peak -6 dBFS: it fires within the first few steps of most packets.
std::vector<BYTE> NoisePacket(int frames) {
    uint32_t noise = 2463534242u;
    return Stereo(frames, [&](int) {
        noise = noise * 1664525u + 1013904223u;
        return double(noise >> 8) / double(1 << 24) - 0.5;
    });
}

// Digital silence: every sample is passed over, and the packet is scanned to its end.
std::vector<BYTE> SilencePacket(int frames) {
    return Stereo(frames, [](int) { return 0.0; });
}

// Bright: a full spectrum up to 12 kHz and a little noise, so the first channel crosses zero
// every few frames, often twice in a row. Its crossings never line up into a jump large enough
// to fire.
std::vector<BYTE> BrightPacket(int frames) {
    uint32_t noise = 12345;
    return Stereo(frames, [&](int i) {
        const double t = double(i) / kRate;
        double left = 0;
        for (int k = 1; k <= 24; ++k)
            left += 0.3 / k * std::sin(2 * M_PI * 500 * k * t + k);
        noise = noise * 1664525u + 1013904223u;
        return left + 0.01 * (double(noise >> 8) / double(1 << 24) - 0.5);
    });
}

struct Sound {
    const char *name;
    std::vector<BYTE> (*packet)(int frames);
    bool fires; // whether its packets are meant to fire, so that a change in that shows
};

const Sound kSounds[] = {
    {"Music", MusicPacket, false},
    {"Noise", NoisePacket, true},
    {"Silence", SilencePacket, false},
    {"Bright", BrightPacket, false},
};

using Scan = int64_t (*)(const BYTE *, int32_t, const TransientFormat &, const std::atomic<LONG> &);

void BM_Scan(benchmark::State &state, const Sound &sound, Scan scan) {
    const auto packet = sound.packet(int(state.range(0)));
    int64_t fired = kNoTransient;
    for (auto _ : state) {
        fired = scan(packet.data(), int32_t(packet.size()), kFormat, kNeverStopped);
        benchmark::DoNotOptimize(fired);
        benchmark::ClobberMemory();
    }
    if ((fired != kNoTransient) != sound.fires)
        state.SkipWithError(sound.fires ? "the packet did not fire" : "the packet fired");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packet.size()));
}

void BM_FirstChannelFloor(benchmark::State &state) {
    const auto packet = MusicPacket(int(state.range(0)));
    const size_t frameBytes = kChannels * sizeof(float);
    for (auto _ : state) {
        uint32_t sum = 0;
        for (size_t pos = 0; pos + sizeof(uint32_t) <= packet.size(); pos += frameBytes) {
            uint32_t raw;
            std::memcpy(&raw, packet.data() + pos, sizeof raw);
            sum += raw;
        }
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packet.size()));
}

// Collects each run's CPU time (steadier than wall time on a busy machine) so that the ratios to
// the floor can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        // With --benchmark_repetitions the median, which comes after the repetitions, stands.
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times_[run.run_name.str()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("per packet, over the floor (goal on music: at most 1.5x)\n");
        for (int frames : kPacketFrames) {
            const std::string size = "/" + std::to_string(frames);
            const double floor = times_["BM_FirstChannelFloor" + size];
            if (floor <= 0)
                continue;
            for (const Sound &sound : kSounds) {
                const double fast = times_[std::string("BM_Scan") + sound.name + size];
                const double steps = times_[std::string("BM_ScanStepByStep") + sound.name + size];
                if (fast > 0 && steps > 0)
                    std::printf("  %-7s %4d frames: fast path %.2fx, step by step %.2fx "
                                "(fast path / step by step %.2f)\n",
                                sound.name, frames, fast / floor, steps / floor, fast / steps);
            }
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv) {
    for (const Sound &sound : kSounds) {
        for (const auto &[variant, scan] : {std::pair<const char *, Scan>{"", ScanForTransient},
                                            {"StepByStep", ScanForTransientStepByStep}}) {
            const std::string name = std::string("BM_Scan") + variant + sound.name;
            auto *benchmark = benchmark::RegisterBenchmark(
                name.c_str(),
                [&sound, scan = scan](benchmark::State &state) { BM_Scan(state, sound, scan); });
            for (int frames : kPacketFrames)
                benchmark->Arg(frames);
        }
    }
    auto *floor = benchmark::RegisterBenchmark("BM_FirstChannelFloor", BM_FirstChannelFloor);
    for (int frames : kPacketFrames)
        floor->Arg(frames);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
