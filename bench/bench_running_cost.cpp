// The CPU time of a process running the system (a session process: the run started as the
// window starts it, with the sound server backend and a virtual pad) beside a reference process,
// both over the same interval and measured from their resource usage as children, so that the
// player's own CPU time is not counted. On each server (PulseAudio, then PipeWire's PulseAudio
// server), three phases:
//   music     music-like sound with a jump every half second, beside a bare recorder of the same
//             monitor (parec, with the same 5 ms fragments and the same sample format);
//   zeros     nothing plays and the sink keeps running, its monitor delivering exact zeros (the
//             recorder beside keeps it running on a server that would otherwise let it sleep);
//   suspended nothing plays and the sink has suspended (the server suspends sinks idle for a
//             second), beside a bare thread that sleeps 5 ms in a loop, scheduled as the capture
//             worker is: the floor of any capture that polls every 5 ms.
// Goals: music at most 1.5 times the recorder, zeros at most 1.0 times the recorder, suspended
// at most 1.5 times the sleeping thread.
//
//   bench_running_cost [--seconds=N]    each phase lasts N seconds (default 60)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jump_track.h"
#include "measured_process.h"
#include "platform/kernel.h"
#include "platform/mmcss.h"
#include "real_parts/audio_player.h"
#include "real_parts/audio_server.h"
#include "session_process.h"
#include "track_player.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using namespace std::chrono_literals;

constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;
constexpr auto kReadyBound = 20s;
constexpr auto kEndBound = 10s;
constexpr const char *kSleeperFlag = "--bare-sleeper";
constexpr DWORD kPollSleepMs = 5;

struct Usage {
    double cpuSeconds = 0;  // from the start to the end, start-up and shutdown included
    double wallSeconds = 0; // from the start to the end
    // From the moment both were running to the moment before they were told to end: the run
    // alone, without the start-up and the stop.
    double runCpuSeconds = 0;
    double runWallSeconds = 0;
    long pulses = -1; // the session's "on" commands; -1 for the reference
    bool clean = false;
};

double PercentOfCore(const Usage &usage) {
    return usage.runWallSeconds > 0 ? 100 * usage.runCpuSeconds / usage.runWallSeconds : 0;
}

// running: the interval [from, until) and the process's CPU seconds at either end.
struct Interval {
    Clock::time_point from, until;
    double cpuFrom, cpuUntil;
};

Usage Reap(MeasuredProcess &process, Clock::time_point started, const Interval &running) {
    Usage usage;
    if (const auto ending = process.WaitForEnd(kEndBound)) {
        usage.cpuSeconds = CpuSeconds(ending->usage);
        usage.clean = WIFEXITED(ending->status) && WEXITSTATUS(ending->status) == 0;
    }
    usage.wallSeconds = Seconds(Clock::now() - started).count();
    usage.runCpuSeconds = running.cpuUntil - running.cpuFrom;
    usage.runWallSeconds = Seconds(running.until - running.from).count();
    return usage;
}

// A bare recording of the server's null sink monitor, named as every server knows it.
std::vector<std::string> RecorderCommand() {
    return {"parec",
            std::string("--device=") + AudioServer::kSinkName + ".monitor",
            "--format=float32le",
            "--rate=" + std::to_string(kRate),
            "--channels=" + std::to_string(kChannels),
            "--latency-msec=5",
            "--raw"};
}

std::vector<std::string> SleeperCommand() {
    return {SelfPath(), kSleeperFlag};
}

// Runs a session process and a reference process side by side while during() plays (or
// waits). The reference ends on SIGTERM.
template <typename During>
std::optional<std::pair<Usage, Usage>> Measure(const std::vector<std::string> &reference,
                                               During during) {
    const Clock::time_point started = Clock::now();
    MeasuredProcess session({SelfPath(), kSessionFlag});
    MeasuredProcess bare(reference, false);
    if (!bare.Started() || !SessionReady(session, kReadyBound)) {
        std::fprintf(stderr, "the session or the reference did not start\n");
        return std::nullopt;
    }
    // Start-up (loading, connecting, attaching the pad) is left out of the comparison.
    std::this_thread::sleep_for(1s);
    // Every thread of either lives through the interval, so the scheduler's count of their
    // running time gives the run to the nanosecond.
    Interval sessionRun{Clock::now(), {}, session.LiveThreadCpuSeconds(), 0};
    Interval bareRun{sessionRun.from, {}, bare.LiveThreadCpuSeconds(), 0};
    during();
    sessionRun.until = bareRun.until = Clock::now();
    sessionRun.cpuUntil = session.LiveThreadCpuSeconds();
    bareRun.cpuUntil = bare.LiveThreadCpuSeconds();
    bare.Signal(SIGTERM);
    const long pulses = EndSession(session, kEndBound).value_or(-1);
    Usage system = Reap(session, started, sessionRun);
    system.pulses = pulses;
    Usage measured = Reap(bare, started, bareRun);
    measured.clean = true; // it ends on SIGTERM by its own choice of status
    return std::make_pair(system, measured);
}

double Ratio(const std::pair<Usage, Usage> &usage) {
    return usage.second.runCpuSeconds > 0 ? usage.first.runCpuSeconds / usage.second.runCpuSeconds
                                          : 0;
}

void Report(const char *phase, const char *reference, const std::pair<Usage, Usage> &usage,
            double goal) {
    const auto &[system, bare] = usage;
    const double ratio = Ratio(usage);
    std::printf("%-10s %8.4f %7.3f%% %8.3f   %-7s %8.4f %7.3f%% %8.3f   %6.2f (goal <= %.1f: "
                "%s)   %ld\n",
                phase, system.runCpuSeconds, PercentOfCore(system), system.cpuSeconds, reference,
                bare.runCpuSeconds, PercentOfCore(bare), bare.cpuSeconds, ratio, goal,
                ratio <= goal ? "met" : "NOT MET", system.pulses);
    if (!system.clean)
        std::printf("  the session process did not end cleanly\n");
}

// Music, then zeros from a running sink; nothing when a phase failed.
std::optional<std::pair<std::pair<Usage, Usage>, std::pair<Usage, Usage>>>
MeasureRunningSink(AudioServer::Kind kind, long seconds) {
    AudioServer server(kind, kRate, kChannels);
    if (!server.Ready()) {
        std::fprintf(stderr, "no sound server\n%s", server.Log().c_str());
        return std::nullopt;
    }
    const JumpTrack track{kRate, kChannels, kRate / 4, kRate / 2, 0.25f};
    std::optional<std::pair<Usage, Usage>> music;
    {
        AudioPlayer player(kRate, kChannels);
        if (!player.Ready()) {
            std::fprintf(stderr, "the player could not start\n");
            return std::nullopt;
        }
        size_t played = 0;
        // Music already flows when the measured processes start and until they end.
        PlayTrack(player, track, 0, kRate);
        played += kRate;
        music = Measure(RecorderCommand(), [&] {
            PlayTrack(player, track, played, static_cast<size_t>(seconds) * kRate);
            played += static_cast<size_t>(seconds) * kRate;
        });
        PlayTrack(player, track, played, kRate / 2);
    }
    std::this_thread::sleep_for(1s); // the last of the music leaves the sink
    const auto zeros = Measure(RecorderCommand(),
                               [&] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); });
    if (!music || !zeros)
        return std::nullopt;
    return std::make_pair(*music, *zeros);
}

std::optional<std::pair<Usage, Usage>> MeasureSuspendedSink(AudioServer::Kind kind, long seconds) {
    AudioServer server(kind, kRate, kChannels, 1);
    if (!server.Ready() || !server.WaitForSinkSuspended(AudioServer::kSinkName, true)) {
        std::fprintf(stderr, "no sound server with a suspended sink\n%s", server.Log().c_str());
        return std::nullopt;
    }
    bool stayedSuspended = true;
    auto usage = Measure(SleeperCommand(), [&] {
        const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            std::this_thread::sleep_for(std::min<Clock::duration>(5s, end - Clock::now()));
            stayedSuspended =
                stayedSuspended && server.WaitForSinkSuspended(AudioServer::kSinkName, true);
        }
    });
    if (!stayedSuspended)
        std::printf("  the sink woke up during the suspended phase\n");
    return usage;
}

} // namespace

int main(int argc, char **argv) {
    ServeSessionIfAsked(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kSleeperFlag) == 0) {
            // Scheduled as the capture worker is.
            DWORD taskIndex = 0;
            AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
            for (;;)
                Sleep(kPollSleepMs);
        }
    }
    long seconds = 60;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::strtol(argv[i] + 10, nullptr, 10);

    int status = 0;
    for (AudioServer::Kind kind : {AudioServer::Kind::PulseAudio, AudioServer::Kind::PipeWire}) {
        const auto running = MeasureRunningSink(kind, seconds);
        const auto suspended = MeasureSuspendedSink(kind, seconds);
        if (!running || !suspended) {
            status = 1;
            continue;
        }
        std::printf("%s: CPU seconds over %ld s per phase (\"run\": from one second after both "
                    "started to the moment before they were told to end, to the nanosecond; "
                    "\"all\": with start-up and stop, to the clock tick)\n",
                    KindName(kind), seconds);
        std::printf("%-10s %8s %8s %8s   %-7s %8s %8s %8s   %6s   %s\n", "", "system", "of core",
                    "all", "ref", "run", "of core", "all", "ratio", "pulses");
        Report("music", "parec", running->first, 1.5);
        Report("zeros", "parec", running->second, 1.0);
        Report("suspended", "sleeper", *suspended, 1.5);
        std::printf("\n");
        std::fflush(stdout);
    }
    return status;
}
