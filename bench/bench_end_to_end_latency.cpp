// From a jump written into the sink to the "on" command at the gamepad, through the whole system
// as the window runs it (ToggleRun probes the mix format and starts both workers; the sound
// server backend and the SDL controller service do the rest, with a virtual pad), beside the
// floor of the same path measured in the same run: the same jump arriving in a bare recording of
// the sink's monitor with the same buffering. Every time is taken from the moment the player
// wrote the jump's first sample. Run on PulseAudio and then on PipeWire's PulseAudio server, each
// beside its own floor. Goal at p95 on both: within 15 ms, and within 5 ms of the floor.
// Then, on each server with sinks that suspend after a second of idling, the latency of the first
// jump played after the sink woke up (no floor there: a bare recording would keep the sink awake).
//
//   bench_end_to_end_latency [--jumps=N] [--player-latency-ms=N] [--resumes=N]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "checks/signals.h"
#include "jump_track.h"
#include "real_parts/audio_player.h"
#include "real_parts/audio_server.h"
#include "real_parts/monitor_recorder.h"
#include "real_parts/virtual_pad.h"
#include "run/run_controller.h"
#include "session_process.h"
#include "spread.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;

constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;
// Each pulse (100 ms) ends before the next jump comes.
constexpr size_t kJumpPeriodFrames = kRate * 150 / 1000;
// An idle null sink's monitor can take a second or two to deliver its first packet.
constexpr size_t kLeadInFrames = kRate * 3;
constexpr float kJumpLevel = 0.9f; // the melody stays far below this
constexpr size_t kQuietFrames = kRate / 20;

struct Options {
    size_t jumps = 210; // a jump now and then is lost to a late player or a packet boundary
    long playerLatencyMs = 5;
    int resumes = 10;
};

Options ParseOptions(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--jumps=", 8) == 0)
            options.jumps = std::strtoul(argv[i] + 8, nullptr, 10);
        else if (std::strncmp(argv[i], "--player-latency-ms=", 20) == 0)
            options.playerLatencyMs = std::strtol(argv[i] + 20, nullptr, 10);
        else if (std::strncmp(argv[i], "--resumes=", 10) == 0)
            options.resumes = static_cast<int>(std::strtol(argv[i] + 10, nullptr, 10));
    }
    return options;
}

// The moments at which a jump arrived in the bare recording: the first loud sample after a
// stretch of quiet ones on the first channel.
class OnsetLog {
public:
    void Take(const float *samples, size_t frames, Clock::time_point arrived) {
        std::lock_guard lock(mutex_);
        if (!samples) { // a hole: silence
            quiet_ += frames;
            return;
        }
        for (size_t frame = 0; frame < frames; ++frame) {
            if (std::fabs(samples[frame * kChannels]) < kJumpLevel) {
                ++quiet_;
                continue;
            }
            if (quiet_ >= kQuietFrames)
                onsets_.push_back(arrived);
            quiet_ = 0;
        }
    }
    std::vector<Clock::time_point> Onsets() const {
        std::lock_guard lock(mutex_);
        return onsets_;
    }

private:
    mutable std::mutex mutex_;
    size_t quiet_ = 0;
    std::vector<Clock::time_point> onsets_;
};

template <typename Times, typename Select>
std::optional<Clock::time_point> FirstIn(const Times &times, Clock::time_point from,
                                         Clock::time_point until, Select at) {
    for (const auto &time : times)
        if (at(time) >= from && at(time) < until)
            return at(time);
    return std::nullopt;
}

void PrintRow(const char *name, const Spread &spread) {
    std::printf("%-34s %8.2f %8.2f %8.2f\n", name, spread.p50, spread.p95, spread.max);
}

// The first "on" command at or after from, within 1 s.
std::optional<Clock::time_point> FirstOn(const std::vector<VirtualPad::Rumble> &rumbles,
                                         Clock::time_point from) {
    return FirstIn(rumbles, from, from + 1s, [](const VirtualPad::Rumble &r) {
        return r.low != 0 ? r.at : Clock::time_point::min();
    });
}

// One server: the jump track played through a run, beside a bare recording of the monitor.
// False when a part did not start.
bool MeasureLatency(AudioServer::Kind kind, const Options &options, VirtualPad &pad) {
    AudioServer server(kind, kRate, kChannels);
    if (!server.Ready()) {
        std::fprintf(stderr, "no sound server\n%s", server.Log().c_str());
        return false;
    }
    pad.TakeRumbles();
    OnsetLog onsets;
    MonitorRecorder recorder(kRate, kChannels, std::string(AudioServer::kSinkName) + ".monitor",
                             [&](const float *samples, size_t frames, Clock::time_point arrived) {
                                 onsets.Take(samples, frames, arrived);
                             });
    if (!recorder.Ready()) {
        std::fprintf(stderr, "the bare recording could not start\n");
        return false;
    }

    ButtonDialog dialog;
    ToggleRun(&dialog);
    const JumpTrack track{kRate, kChannels, kLeadInFrames, kJumpPeriodFrames, 0.25f};
    const size_t totalFrames = JumpStart(track, options.jumps);
    std::vector<AudioPlayer::Block> blocks;
    {
        AudioPlayer player(kRate, kChannels, {},
                           std::chrono::milliseconds(options.playerLatencyMs));
        if (!player.Ready()) {
            std::fprintf(stderr, "the player could not start\n");
            ToggleRun(&dialog);
            return false;
        }
        player.Play(TrackPiece(track, 0, totalFrames));
        const auto playing = std::chrono::milliseconds(totalFrames * 1000 / kRate);
        if (!player.WaitUntilPlayed(playing + 20s))
            std::fprintf(stderr, "the player did not finish in time\n");
        blocks = player.Blocks();
    }
    ToggleRun(&dialog);

    const std::vector<VirtualPad::Rumble> rumbles = pad.TakeRumbles();
    const std::vector<Clock::time_point> arrivals = onsets.Onsets();
    std::vector<double> system, floor, excess;
    size_t systemMissed = 0, floorMissed = 0, unwritten = 0;
    for (size_t k = 0; k < options.jumps; ++k) {
        const auto written = WrittenAt(blocks, JumpStart(track, k));
        if (!written) {
            ++unwritten;
            continue;
        }
        const Clock::time_point until = *written + 150ms;
        const auto on = FirstIn(rumbles, *written, until, [](const VirtualPad::Rumble &r) {
            return r.low != 0 ? r.at : Clock::time_point::min();
        });
        const auto heard =
            FirstIn(arrivals, *written, until, [](Clock::time_point t) { return t; });
        systemMissed += on ? 0 : 1;
        floorMissed += heard ? 0 : 1;
        if (!on || !heard)
            std::printf("%s jump %zu:%s%s\n", KindName(kind), k, on ? "" : " no \"on\"",
                        heard ? "" : " not in the bare recording");
        if (on)
            system.push_back(Millis(*on - *written).count());
        if (heard)
            floor.push_back(Millis(*heard - *written).count());
        if (on && heard)
            excess.push_back(Millis(*on - *heard).count());
    }
    size_t ons = 0;
    for (const VirtualPad::Rumble &rumble : rumbles)
        ons += rumble.low != 0 ? 1 : 0;

    const Spread systemSpread = SpreadOf(system);
    const Spread floorSpread = SpreadOf(floor);
    const Spread excessSpread = SpreadOf(excess);
    std::printf("%s: end-to-end latency over %zu jumps (player buffering %ld ms), in ms\n",
                KindName(kind), options.jumps, options.playerLatencyMs);
    std::printf("%-34s %8s %8s %8s\n", "", "p50", "p95", "max");
    PrintRow("jump written -> \"on\" at the pad", systemSpread);
    PrintRow("jump written -> bare recording", floorSpread);
    PrintRow("bare recording -> \"on\" (paired)", excessSpread);
    // A jump the bare recording misses did not reach the sink's monitor within 150 ms of its
    // writing; one that only the system misses was most likely cut by a packet boundary, which
    // the detector does not look across.
    std::printf("jumps missed: system %zu, bare recording %zu, not written %zu; \"on\" commands "
                "%zu\n",
                systemMissed, floorMissed, unwritten, ons);
    const double overFloor = systemSpread.p95 - floorSpread.p95;
    std::printf("p95 %.2f ms (goal <= 15: %s); p95 - floor p95 = %.2f ms (goal <= 5: %s); "
                "ratio p95 / floor p95 = %.2f\n",
                systemSpread.p95, systemSpread.p95 <= 15 ? "met" : "NOT MET", overFloor,
                overFloor <= 5 ? "met" : "NOT MET",
                floorSpread.p95 > 0 ? systemSpread.p95 / floorSpread.p95 : 0.0);
    return true;
}

// One server whose sink suspends after a second of idling: a run waits while the sink sleeps,
// then a player starts with a jump 10 ms into its sound. From the jump's writing to its "on".
bool MeasureFirstJumpAfterWaking(AudioServer::Kind kind, const Options &options, VirtualPad &pad) {
    AudioServer server(kind, kRate, kChannels, 1);
    if (!server.Ready()) {
        std::fprintf(stderr, "no sound server\n%s", server.Log().c_str());
        return false;
    }
    pad.TakeRumbles();
    ButtonDialog dialog;
    ToggleRun(&dialog);
    constexpr size_t kJumpFrame = kRate / 100;
    const std::vector<float> sound =
        Then(Then(Level(kJumpFrame, kChannels), OneJump(kChannels)), Level(kRate / 2, kChannels));
    std::vector<double> latencies;
    int missed = 0, stayedAwake = 0;
    for (int resume = 0; resume < options.resumes; ++resume) {
        if (!server.WaitForSinkSuspended(AudioServer::kSinkName, true)) {
            ++stayedAwake;
            continue;
        }
        AudioPlayer player(kRate, kChannels, {},
                           std::chrono::milliseconds(options.playerLatencyMs));
        if (!player.Ready())
            break;
        player.Play(sound);
        player.WaitUntilPlayed(10s);
        const auto written = WrittenAt(player.Blocks(), kJumpFrame);
        const auto on = written ? FirstOn(pad.TakeRumbles(), *written) : std::nullopt;
        if (on)
            latencies.push_back(Millis(*on - *written).count());
        else
            ++missed;
    }
    ToggleRun(&dialog);
    const Spread spread = SpreadOf(latencies);
    std::printf("%s: first jump after the sink woke, %zu of %d resumes, in ms: p50 %.2f, max "
                "%.2f (missed %d, sink not suspended %d)\n",
                KindName(kind), latencies.size(), options.resumes, spread.p50, spread.max, missed,
                stayedAwake);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const Options options = ParseOptions(argc, argv);
    VirtualPad pad;
    if (!pad.Attached()) {
        std::fprintf(stderr, "no virtual pad\n");
        return 1;
    }
    int status = 0;
    for (AudioServer::Kind kind : {AudioServer::Kind::PulseAudio, AudioServer::Kind::PipeWire}) {
        if (!MeasureLatency(kind, options, pad) || !MeasureFirstJumpAfterWaking(kind, options, pad))
            status = 1;
        std::printf("\n");
        std::fflush(stdout);
    }
    return status;
}
