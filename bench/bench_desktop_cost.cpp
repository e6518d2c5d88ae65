// What a run costs the rest of the desktop's sound: the sound server's CPU time and wake-ups
// while a player plays, alone and beside a run (a session process: the run started as the
// window starts it, its capture through the real sound server backend, with a virtual pad).
// The capture's small fragments pull the sink's latency down to theirs, so the server, and on
// PipeWire the whole graph, runs shorter cycles for as long as something plays.
//
// On each server (PulseAudio, then PipeWire with its PulseAudio server and session manager),
// for a player asking 20 ms and one asking 100 ms of latency (pacat --latency-msec, a client of
// the same library as most desktop players), two phases of N seconds each:
//   alone       the player plays music-like sound with a jump every second;
//   beside run  the same, with a run capturing the sink's monitor.
// Over each phase, from /proc: the CPU time (utime + stime, every thread, to the clock tick)
// and the wake-ups (voluntary and involuntary context switches of the threads alive at the
// end) of the server's processes (pulseaudio; pipewire-pulse, and the graph: pipewire and
// wireplumber), the player's and the run's. Just before each phase, the sink's configured
// latency as the server reports it (PipeWire's reports 0) and, on PipeWire, the graph's cycle
// from its profiler (pw-profiler). No goal: the figures say what a run costs.
//
// The servers' directory is the runtime folder of every process here, so the run's
// "VIB_EVENT" is private to this benchmark.
//
//   bench_desktop_cost [--seconds=N]    each phase lasts N seconds (default 30)

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jump_track.h"
#include "measured_process.h"
#include "real_parts/audio_server.h"
#include "session_process.h"
#include "spread.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;
constexpr unsigned kPlayerLatenciesMs[] = {20, 100};
// From a start to the measurement: the player's stream, and then the run's capture stream,
// set up and the sink's latency settled.
constexpr auto kSettle = 2s;
constexpr auto kProfileSpan = 1500ms;
constexpr auto kReadyBound = 20s;
constexpr auto kEndBound = 10s;
// The track outlasts a phase by this much: the settling, the run's start and the stops.
constexpr long kTrackSpareSeconds = 20;

// The load averages over 1, 5 and 15 minutes.
std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The track as raw interleaved 32-bit floats, written a second at a time.
bool WriteTrack(const std::string &path, const JumpTrack &track, long seconds) {
    std::ofstream file(path, std::ios::binary);
    for (long second = 0; file && second < seconds; ++second) {
        const std::vector<float> piece =
            TrackPiece(track, static_cast<size_t>(second) * track.rate, track.rate);
        file.write(reinterpret_cast<const char *>(piece.data()),
                   static_cast<std::streamsize>(piece.size() * sizeof(float)));
    }
    return static_cast<bool>(file);
}

std::vector<std::string> PlayerCommand(const std::string &file, unsigned latencyMs) {
    return {"pacat",
            "--playback",
            std::string("--device=") + AudioServer::kSinkName,
            "--format=float32le",
            "--rate=" + std::to_string(kRate),
            "--channels=" + std::to_string(kChannels),
            "--latency-msec=" + std::to_string(latencyMs),
            "--raw",
            file};
}

std::vector<const char *> ServerProcessNames(AudioServer::Kind kind) {
    if (kind == AudioServer::Kind::PulseAudio)
        return {"pulseaudio"};
    return {"pipewire-pulse", "pipewire", "wireplumber"};
}

// The graph's cycle while it runs, in microseconds, as PipeWire's profiler reports it (its
// fourth column: the driver's quantum over its rate), the median over about a second; nothing
// when the profiler gave no cycle. It runs before a phase is measured, never during it.
std::optional<double> GraphCycleUsec(const std::string &folder) {
    std::error_code ignored;
    std::filesystem::create_directory(folder, ignored);
    // It writes its plotting scripts into its working directory.
    MeasuredProcess profiler({"sh", "-c", "cd '" + folder + "' && exec pw-profiler -o cycles.log"},
                             false);
    std::this_thread::sleep_for(kProfileSpan);
    profiler.Signal(SIGINT);
    profiler.WaitForEnd(kEndBound);
    std::ifstream log(folder + "/cycles.log");
    std::vector<double> cycles;
    for (std::string line; std::getline(log, line);) {
        std::istringstream fields(line);
        double column[4] = {};
        if (fields >> column[0] >> column[1] >> column[2] >> column[3])
            cycles.push_back(column[3]);
    }
    std::filesystem::remove_all(folder, ignored);
    if (cycles.empty())
        return std::nullopt;
    return SpreadOf(cycles).p50;
}

struct Cost {
    double cpuSeconds = 0;
    long long wakeUps = 0;
};

struct Reading {
    pid_t pid;
    Cost from;
};

Reading Read(pid_t pid) {
    return {pid, {ProcessCpuSeconds(pid), ProcessWakeUps(pid)}};
}

Cost Since(const Reading &reading) {
    return {ProcessCpuSeconds(reading.pid) - reading.from.cpuSeconds,
            ProcessWakeUps(reading.pid) - reading.from.wakeUps};
}

struct Phase {
    std::optional<uint64_t> sinkLatencyUsec;
    std::optional<double> cycleUsec; // PipeWire's graph only
    std::vector<Cost> server;        // in the order of ServerProcessNames
    Cost player;
    std::optional<Cost> run; // beside a run only
    long pulses = -1;
    bool ok = false;
};

// One phase: the player started, a run beside it when asked, N seconds measured.
Phase Measure(const AudioServer &server, const std::string &scratch, const std::string &track,
              unsigned latencyMs, bool besideRun, long seconds) {
    Phase phase;
    MeasuredProcess player(PlayerCommand(track, latencyMs), false);
    if (!player.Started()) {
        std::fprintf(stderr, "the player did not start\n");
        return phase;
    }
    std::this_thread::sleep_for(kSettle);
    std::optional<MeasuredProcess> session;
    if (besideRun) {
        session.emplace(std::vector<std::string>{SelfPath(), kSessionFlag});
        if (!SessionReady(*session, kReadyBound)) {
            std::fprintf(stderr, "the run did not start\n");
            return phase;
        }
        std::this_thread::sleep_for(kSettle);
    }
    if (server.ServerKind() == AudioServer::Kind::PipeWire)
        phase.cycleUsec = GraphCycleUsec(scratch + "/profile");

    std::vector<Reading> serverFrom;
    for (const char *name : ServerProcessNames(server.ServerKind()))
        serverFrom.push_back(Read(server.ProcessId(name)));
    const Reading playerFrom = Read(player.Pid());
    std::optional<Reading> runFrom;
    if (session)
        runFrom = Read(session->Pid());
    phase.sinkLatencyUsec = server.SinkConfiguredLatencyUsec(AudioServer::kSinkName);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (const Reading &reading : serverFrom)
        phase.server.push_back(Since(reading));
    phase.player = Since(playerFrom);
    if (runFrom)
        phase.run = Since(*runFrom);

    // A player that ran out of sound, or a server process that ended, measured too little.
    bool playedThrough = !player.WaitForEnd(0ms);
    for (const Reading &reading : serverFrom)
        playedThrough = playedThrough && kill(reading.pid, 0) == 0;
    if (session) {
        phase.pulses = EndSession(*session, kEndBound).value_or(-1);
        session->WaitForEnd(kEndBound);
    }
    player.Signal(SIGTERM);
    player.WaitForEnd(kEndBound);
    phase.ok = playedThrough && (!besideRun || phase.pulses > 0);
    if (!playedThrough)
        std::fprintf(stderr, "the player or the server ended during the phase\n");
    else if (!phase.ok)
        std::fprintf(stderr, "the run beside the player gave no pulse: it heard nothing\n");
    return phase;
}

void PrintHeader(AudioServer::Kind kind) {
    std::printf("%-6s %-7s %8s %8s", "player", "phase", "sink", "graph's");
    for (const char *name : ServerProcessNames(kind))
        std::printf("   %-20s", name);
    std::printf("   %-20s   %-20s   %s\n", "player", "run", "pulses");
    std::printf("%-6s %-7s %8s %8s", "asks", "", "latency", "cycle");
    for (size_t i = 0; i <= ServerProcessNames(kind).size() + 1; ++i)
        std::printf("   %9s %10s", "CPU ms", "wake-ups");
    std::printf("\n");
}

void PrintCost(const Cost &cost) {
    std::printf("   %9.0f %10lld", 1000 * cost.cpuSeconds, cost.wakeUps);
}

void PrintPhase(unsigned latencyMs, const char *name, const Phase &phase) {
    std::printf("%3u ms %-7s", latencyMs, name);
    if (phase.sinkLatencyUsec)
        std::printf(" %5.1f ms", static_cast<double>(*phase.sinkLatencyUsec) / 1000);
    else
        std::printf(" %8s", "unknown");
    if (phase.cycleUsec)
        std::printf(" %5.2f ms", *phase.cycleUsec / 1000);
    else
        std::printf(" %8s", "-");
    for (const Cost &cost : phase.server)
        PrintCost(cost);
    PrintCost(phase.player);
    if (phase.run) {
        PrintCost(*phase.run);
        std::printf("   %ld", phase.pulses);
    } else {
        std::printf("   %9s %10s", "-", "-");
    }
    std::printf("\n");
}

double Ratio(double beside, double alone) {
    return alone > 0 ? beside / alone : 0;
}

// The server's (and the graph's) sum beside a run against alone.
void PrintRatios(unsigned latencyMs, const Phase &alone, const Phase &beside) {
    Cost aloneSum, besideSum;
    for (size_t i = 0; i < alone.server.size() && i < beside.server.size(); ++i) {
        aloneSum.cpuSeconds += alone.server[i].cpuSeconds;
        aloneSum.wakeUps += alone.server[i].wakeUps;
        besideSum.cpuSeconds += beside.server[i].cpuSeconds;
        besideSum.wakeUps += beside.server[i].wakeUps;
    }
    std::printf(
        "%3u ms beside a run against alone, the server's processes together: CPU %.2fx "
        "(%.0f ms against %.0f), wake-ups %.2fx (%lld against %lld)\n",
        latencyMs, Ratio(besideSum.cpuSeconds, aloneSum.cpuSeconds), 1000 * besideSum.cpuSeconds,
        1000 * aloneSum.cpuSeconds,
        Ratio(static_cast<double>(besideSum.wakeUps), static_cast<double>(aloneSum.wakeUps)),
        besideSum.wakeUps, aloneSum.wakeUps);
}

bool MeasureServer(AudioServer::Kind kind, const std::string &scratch, const std::string &track,
                   long seconds) {
    AudioServer server(kind, kRate, kChannels);
    if (!server.Ready()) {
        std::fprintf(stderr, "no sound server\n%s", server.Log().c_str());
        return false;
    }
    for (const char *name : ServerProcessNames(kind)) {
        if (server.ProcessId(name) < 0) {
            std::fprintf(stderr, "the server has no process %s\n", name);
            return false;
        }
    }
    struct Pair {
        unsigned latencyMs;
        Phase alone, beside;
    };
    std::vector<Pair> pairs;
    bool ok = true;
    for (unsigned latencyMs : kPlayerLatenciesMs) {
        Pair pair{latencyMs, Measure(server, scratch, track, latencyMs, false, seconds),
                  Measure(server, scratch, track, latencyMs, true, seconds)};
        ok = ok && pair.alone.ok && pair.beside.ok;
        pairs.push_back(pair);
    }
    std::printf("%s, %ld s a phase: CPU time (utime + stime from /proc, to the clock tick) and "
                "wake-ups (voluntary + involuntary context switches) over the phase; the sink's "
                "configured latency as the server reports it and the graph's cycle, both just "
                "before the phase\n",
                KindName(kind), seconds);
    PrintHeader(kind);
    for (const Pair &pair : pairs) {
        PrintPhase(pair.latencyMs, "alone", pair.alone);
        PrintPhase(pair.latencyMs, "+ run", pair.beside);
    }
    for (const Pair &pair : pairs)
        PrintRatios(pair.latencyMs, pair.alone, pair.beside);
    std::printf("\n");
    std::fflush(stdout);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    ServeSessionIfAsked(argc, argv);
    long seconds = 30;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::strtol(argv[i] + 10, nullptr, 10);
    if (seconds <= 0) {
        std::fprintf(stderr, "--seconds wants a whole number of seconds above 0\n");
        return 2;
    }

    ScratchFolder scratch("thrumlet-cost");
    const std::string track = scratch.Path() + "/track.raw";
    const JumpTrack music{kRate, kChannels, kRate / 4, kRate, 0.25f};
    if (scratch.Path().empty() || !WriteTrack(track, music, seconds + kTrackSpareSeconds)) {
        std::fprintf(stderr, "could not write the player's track\n");
        return 1;
    }
    // The CPU time of a process is its own, but a loaded machine delays its wake-ups.
    std::printf("load average before: %s\n", LoadAverage().c_str());

    int status = 0;
    for (AudioServer::Kind kind : {AudioServer::Kind::PulseAudio, AudioServer::Kind::PipeWire})
        if (!MeasureServer(kind, scratch.Path(), track, seconds))
            status = 1;

    std::printf("load average after: %s\n", LoadAverage().c_str());
    return status;
}
