// How promptly a set of the vibration event becomes a pulse on the gamepad: the pulse worker on
// its own thread drives an SDL virtual gamepad through the real controller service. Over 100
// pulses it measures the time from the set to the "on" command reaching the pad and from "on"
// to "off". Goals at p95: "on" within 1 ms of the set; "off" 100 to 102 ms after "on". Also
// the cost of one motor command.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "pad/gamepad.h"
#include "pad/vibration_worker.h"
#include "real_parts/virtual_pad.h"
#include "run/run_state.h"

namespace {

using Micros = std::chrono::duration<double, std::micro>;

constexpr int kPulses = 100;

struct Spread {
    double p50, p95, max;
};

Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[size_t(q * double(values.size() - 1) + 0.5)]; };
    return {at(0.50), at(0.95), values.back()};
}

Spread onAfterSet{}; // microseconds
Spread offAfterOn{}; // microseconds
bool measured = false;

void BM_PulseLatency(benchmark::State &state) {
    VirtualPad pad;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr); // as StartWorkers makes it
    if (!pad.Attached() || !event || !stop) {
        state.SkipWithError("no virtual gamepad or no event");
        return;
    }
    g_runState.padSlot = NO_PAD;
    g_runState.vibEvent = event;
    g_runState.stopEvent = stop;
    g_runState.running = 1;
    HANDLE worker = CreateThread(nullptr, 0, VibrationThreadProc, nullptr, 0, nullptr);

    std::vector<double> onLatencies, offGaps;
    for (auto _ : state) {
        onLatencies.clear();
        offGaps.clear();
        size_t seen = pad.Rumbles().size();
        for (int pulse = 0; pulse < kPulses; ++pulse) {
            const auto set = std::chrono::steady_clock::now();
            SetEvent(event);
            const auto on = pad.WaitForRumble(seen + 1);
            const auto off = pad.WaitForRumble(seen + 2);
            if (!on || !off) {
                state.SkipWithError("a pulse did not reach the pad");
                break;
            }
            seen += 2;
            onLatencies.push_back(Micros(on->at - set).count());
            offGaps.push_back(Micros(off->at - on->at).count());
        }
    }

    InterlockedCompareExchange(&g_runState.running, 0, 1);
    SetEvent(stop);
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    CloseHandle(event);
    CloseHandle(stop);
    g_runState.vibEvent = INVALID_HANDLE_VALUE;
    g_runState.stopEvent = INVALID_HANDLE_VALUE;

    if (onLatencies.size() == size_t(kPulses)) {
        onAfterSet = SpreadOf(onLatencies);
        offAfterOn = SpreadOf(offGaps);
        measured = true;
        state.counters["on_p95_us"] = onAfterSet.p95;
        state.counters["off_p95_ms"] = offAfterOn.p95 / 1000;
    }
}

// One motor command on its own, with the selected pad present and with no pad at all, where
// every call searches the four slots (the capture worker silences the motors every 5 ms).
void BM_SetPadVibration(benchmark::State &state) {
    std::optional<VirtualPad> pad;
    if (state.range(0))
        pad.emplace();
    g_runState.padSlot = NO_PAD;
    WORD strength = 0;
    for (auto _ : state) {
        SetPadVibration(strength);
        strength ^= 65535;
    }
    state.SetLabel(state.range(0) ? "pad present" : "no pad");
}

BENCHMARK(BM_SetPadVibration)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PulseLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!measured)
        return 0;
    const bool onMet = onAfterSet.p95 <= 1000;
    const bool offMet = offAfterOn.p95 >= 100000 && offAfterOn.p95 <= 102000;
    std::printf("\nOver %d pulses                 p50         p95         max    goal at p95\n",
                kPulses);
    std::printf("set -> \"on\"  (us)    %10.1f  %10.1f  %10.1f    <= 1000      %s\n",
                onAfterSet.p50, onAfterSet.p95, onAfterSet.max, onMet ? "met" : "NOT MET");
    std::printf("\"on\" -> \"off\" (ms)   %10.3f  %10.3f  %10.3f    100 to 102   %s\n",
                offAfterOn.p50 / 1000, offAfterOn.p95 / 1000, offAfterOn.max / 1000,
                offMet ? "met" : "NOT MET");
    return 0;
}
