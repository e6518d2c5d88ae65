// The detector's cost per packet against a floor loop that only reads the first channel of each
// frame: the least any scan of the packet can do. Goal: within 1.5x of the floor.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audio/transient_detector.h"
#include "run/run_state.h"

namespace {

constexpr int kChannels = 2;
constexpr uint32_t kRate = 48000;

// Music-like stereo float: a few low partials with a slow swell. Zero crossings stay far apart,
// so the detector never fires and scans every packet to its end.
std::vector<BYTE> MusicPacket(int frames) {
    std::vector<float> samples(size_t(frames) * kChannels);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        const double swell = 0.6 + 0.3 * std::sin(2 * M_PI * 0.5 * t);
        const double left =
            swell * (0.5 * std::sin(2 * M_PI * 110 * t) + 0.3 * std::sin(2 * M_PI * 220 * t + 0.3) +
                     0.1 * std::sin(2 * M_PI * 440 * t + 1.1));
        samples[size_t(i) * kChannels] = float(left);
        samples[size_t(i) * kChannels + 1] = float(0.8 * left);
    }
    std::vector<BYTE> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// Bright stereo float: a full spectrum up to 12 kHz and a little noise, so the first channel
// crosses zero every few frames, often twice in a row. Its crossings never line up into a jump
// large enough to fire.
std::vector<BYTE> BrightPacket(int frames) {
    std::vector<float> samples(size_t(frames) * kChannels);
    uint32_t noise = 12345;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        double left = 0;
        for (int k = 1; k <= 24; ++k)
            left += 0.3 / k * std::sin(2 * M_PI * 500 * k * t + k);
        noise = noise * 1664525u + 1013904223u;
        left += 0.01 * (double(noise >> 8) / double(1 << 24) - 0.5);
        samples[size_t(i) * kChannels] = float(left);
        samples[size_t(i) * kChannels + 1] = float(0.8 * left);
    }
    std::vector<BYTE> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

void Prepare() {
    static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_runState.vibEvent = event;
    g_runState.running = 1;
    g_runState.channels = kChannels;
    g_runState.bitsPerSample = 32;
    g_runState.sampleRate = kRate;
}

void BM_DetectTransient(benchmark::State &state) {
    Prepare();
    const auto packet = MusicPacket(int(state.range(0)));
    for (auto _ : state) {
        DetectTransient(packet.data(), int32_t(packet.size()));
        benchmark::ClobberMemory();
    }
    if (WaitForSingleObject(g_runState.vibEvent, 0) == WAIT_OBJECT_0)
        state.SkipWithError("the music-like packet fired; it must be scanned to its end");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packet.size()));
}

// Not held to the floor: shows what signals that defeat the block checks cost.
void BM_DetectTransientBright(benchmark::State &state) {
    Prepare();
    const auto packet = BrightPacket(int(state.range(0)));
    for (auto _ : state) {
        DetectTransient(packet.data(), int32_t(packet.size()));
        benchmark::ClobberMemory();
    }
    if (WaitForSingleObject(g_runState.vibEvent, 0) == WAIT_OBJECT_0)
        state.SkipWithError("the bright packet fired; it must be scanned to its end");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packet.size()));
}

void BM_FirstChannelFloor(benchmark::State &state) {
    Prepare();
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

// 5 ms and 100 ms of audio: a typical packet and the largest the stream holds.
BENCHMARK(BM_DetectTransient)->Arg(240)->Arg(4800);
BENCHMARK(BM_FirstChannelFloor)->Arg(240)->Arg(4800);
BENCHMARK(BM_DetectTransientBright)->Arg(4800);

// Collects each run's time so that the ratio to the floor can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char *frames : {"240", "4800"}) {
            const double detector = times_["BM_DetectTransient/" + std::string(frames)];
            const double floor = times_["BM_FirstChannelFloor/" + std::string(frames)];
            if (floor > 0)
                std::printf("detector / floor at %s frames: %.2fx (goal: at most 1.5x)\n", frames,
                            detector / floor);
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
