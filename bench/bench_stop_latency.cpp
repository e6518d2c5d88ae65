// How long Stop holds the window thread: from the Stop press (ToggleRun) until the run is idle
// again (ToggleRun returns with every handle at -1), with the real sound server backend and a
// virtual pad, while music plays. Once with no pulse in progress, once right after a pulse's "on"
// command reached the pad, where the pulse in progress is finished first.
// Goals at p95: 10 ms without a pulse, 110 ms during one.
//
//   bench_stop_latency [--stops=N]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "checks/run_state_reset.h"
#include "jump_track.h"
#include "real_parts/audio_player.h"
#include "real_parts/audio_server.h"
#include "real_parts/virtual_pad.h"
#include "run/run_controller.h"
#include "run/run_state.h"
#include "session_process.h"
#include "spread.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;

constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;

struct Stops {
    std::vector<double> millis;
    size_t notIdle = 0;     // ToggleRun returned with something left over
    size_t noPulse = 0;     // the pulse asked for never reached the pad
    size_t strayPulses = 0; // a pulse was running when none should have been
};

// Starts a run, lets the capture settle for a while that varies from stop to stop, and stops
// it; with duringPulse, first asks for a pulse and stops as soon as its "on" reached the pad.
void MeasureStops(ButtonDialog &dialog, VirtualPad &pad, bool duringPulse, size_t count,
                  Stops &stops) {
    std::mt19937 random(duringPulse ? 2 : 1);
    std::uniform_int_distribution<int> settleMs(60, 90);
    for (size_t i = 0; i < count; ++i) {
        ToggleRun(&dialog);
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs(random)));
        const size_t before = pad.Rumbles().size();
        if (duringPulse) {
            SetEvent(g_runState.vibEvent.load()); // as the detector does
            if (!pad.WaitForRumble(before + 1, 2s))
                ++stops.noPulse;
        } else if (before > 0 && pad.Rumbles().back().low != 0) {
            ++stops.strayPulses;
        }
        const Clock::time_point pressed = Clock::now();
        ToggleRun(&dialog);
        stops.millis.push_back(Millis(Clock::now() - pressed).count());
        stops.notIdle += RunStateLeftover().empty() ? 0 : 1;
    }
}

void Report(const char *name, const Stops &stops, double goalMs) {
    const Spread spread = SpreadOf(stops.millis);
    std::printf("%-22s %8.2f %8.2f %8.2f   <= %-5.0f %s\n", name, spread.p50, spread.p95,
                spread.max, goalMs, spread.p95 <= goalMs ? "met" : "NOT MET");
    if (stops.notIdle || stops.noPulse || stops.strayPulses)
        std::printf("  left not idle %zu, pulse never came %zu, stray pulses %zu\n", stops.notIdle,
                    stops.noPulse, stops.strayPulses);
}

} // namespace

int main(int argc, char **argv) {
    size_t count = 100;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--stops=", 8) == 0)
            count = std::strtoul(argv[i] + 8, nullptr, 10);

    AudioServer server(AudioServer::Kind::PulseAudio, kRate, kChannels);
    VirtualPad pad;
    if (!server.Ready() || !pad.Attached()) {
        std::fprintf(stderr, "no sound server or no virtual pad\n%s", server.Log().c_str());
        return 1;
    }
    // Music with no jumps for as long as the stops can take.
    AudioPlayer player(kRate, kChannels);
    if (!player.Ready()) {
        std::fprintf(stderr, "the player could not start\n");
        return 1;
    }
    const JumpTrack music{kRate, kChannels, 0, 0, 0.25f};
    player.Play(TrackPiece(music, 0, kRate * (1 + count * 3 / 10)));
    std::this_thread::sleep_for(1s); // the monitor of an idle sink takes a moment to start

    ButtonDialog dialog;
    Stops quiet, pulsing;
    MeasureStops(dialog, pad, false, count, quiet);
    MeasureStops(dialog, pad, true, count, pulsing);

    std::printf("Stop latency over %zu stops each, in ms\n", count);
    std::printf("%-22s %8s %8s %8s   %s\n", "", "p50", "p95", "max", "goal at p95");
    Report("no pulse in progress", quiet, 10);
    Report("during a pulse", pulsing, 110);
    std::printf("ratio p95 during a pulse / p95 without: %.1f\n",
                SpreadOf(pulsing.millis).p95 / SpreadOf(quiet.millis).p95);
    return 0;
}
