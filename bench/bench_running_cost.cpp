// The CPU time of a process running the system (a session process: the run started as the
// window starts it, with the sound server backend and a virtual pad) beside a bare recorder of
// the same monitor (parec, with the same 5 ms fragments and the same sample format), both over
// the same interval and measured from their resource usage as children, so that the player's
// own CPU time is not counted. First over music-like sound with a jump every half second, then
// over silence (nothing playing; the sink's monitor still delivers digital silence).
// Goals: with music at most 1.5 times the bare recorder; in silence under 1% of one core.
//
//   bench_running_cost [--seconds=N]    each phase lasts N seconds (default 60)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "jump_track.h"
#include "measured_process.h"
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

struct Usage {
    double cpuSeconds = 0;    // from the start until the run began, and up to the end
    double wallSeconds = 0;   // from the start to the end
    double runCpuSeconds = 0; // from the moment both were running to the end
    double runWallSeconds = 0;
    long pulses = -1; // the session's "on" commands; -1 for the recorder
    bool clean = false;
};

double PercentOfCore(const Usage &usage) {
    return usage.runWallSeconds > 0 ? 100 * usage.runCpuSeconds / usage.runWallSeconds : 0;
}

std::string SelfPath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

Usage Reap(MeasuredProcess &process, Clock::time_point started, Clock::time_point running,
           double cpuWhenRunning) {
    Usage usage;
    if (const auto ending = process.WaitForEnd(kEndBound)) {
        usage.cpuSeconds = CpuSeconds(ending->usage);
        usage.clean = WIFEXITED(ending->status) && WEXITSTATUS(ending->status) == 0;
    }
    const Clock::time_point ended = Clock::now();
    usage.wallSeconds = Seconds(ended - started).count();
    usage.runCpuSeconds = usage.cpuSeconds - cpuWhenRunning;
    usage.runWallSeconds = Seconds(ended - running).count();
    return usage;
}

// Runs a session process and a bare recorder side by side while during() plays (or waits).
template <typename During> std::optional<std::pair<Usage, Usage>> Measure(During during) {
    const Clock::time_point started = Clock::now();
    MeasuredProcess session({SelfPath(), kSessionFlag});
    MeasuredProcess recorder({"parec", "--device=@DEFAULT_MONITOR@", "--format=float32le",
                              "--rate=" + std::to_string(kRate),
                              "--channels=" + std::to_string(kChannels), "--latency-msec=5",
                              "--raw"},
                             false);
    if (!session.Started() || !recorder.Started() || session.ReadLine(kReadyBound) != "ready") {
        std::fprintf(stderr, "the session or the recorder did not start\n");
        return std::nullopt;
    }
    // Start-up (loading, connecting, attaching the pad) is left out of the comparison.
    std::this_thread::sleep_for(1s);
    const Clock::time_point running = Clock::now();
    const double sessionCpu = session.CpuSecondsSoFar();
    const double recorderCpu = recorder.CpuSecondsSoFar();
    during();
    session.CloseInput();
    recorder.Signal(SIGTERM);
    Usage system;
    if (const auto last = session.ReadLine(kEndBound); last && last->rfind("pulses ", 0) == 0)
        system.pulses = std::strtol(last->c_str() + 7, nullptr, 10);
    const long pulses = system.pulses;
    system = Reap(session, started, running, sessionCpu);
    system.pulses = pulses;
    Usage bare = Reap(recorder, started, running, recorderCpu);
    bare.clean = true; // parec ends on SIGTERM by its own choice of status
    return std::make_pair(system, bare);
}

void Report(const char *phase, const Usage &system, const Usage &bare) {
    std::printf("%-8s %8.3f %7.2f%% %8.3f   %8.3f %7.2f%% %8.3f   %6.2f   %ld\n", phase,
                system.runCpuSeconds, PercentOfCore(system), system.cpuSeconds, bare.runCpuSeconds,
                PercentOfCore(bare), bare.cpuSeconds,
                bare.runCpuSeconds > 0 ? system.runCpuSeconds / bare.runCpuSeconds : 0,
                system.pulses);
    if (!system.clean)
        std::printf("  the session process did not end cleanly\n");
}

} // namespace

int main(int argc, char **argv) {
    ServeSessionIfAsked(argc, argv);
    long seconds = 60;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::strtol(argv[i] + 10, nullptr, 10);

    AudioServer server(AudioServer::Kind::PulseAudio, kRate, kChannels);
    if (!server.Ready()) {
        std::fprintf(stderr, "no sound server\n%s", server.Log().c_str());
        return 1;
    }
    const JumpTrack track{kRate, kChannels, kRate / 4, kRate / 2, 0.25f};
    std::optional<std::pair<Usage, Usage>> music;
    {
        AudioPlayer player(kRate, kChannels);
        if (!player.Ready()) {
            std::fprintf(stderr, "the player could not start\n");
            return 1;
        }
        size_t played = 0;
        // Music already flows when the measured processes start and until they end.
        PlayTrack(player, track, 0, kRate);
        played += kRate;
        music = Measure([&] {
            PlayTrack(player, track, played, static_cast<size_t>(seconds) * kRate);
            played += static_cast<size_t>(seconds) * kRate;
        });
        PlayTrack(player, track, played, kRate / 2);
    }
    std::this_thread::sleep_for(1s); // the last of the music leaves the sink
    const auto silence =
        Measure([&] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); });
    if (!music || !silence)
        return 1;

    std::printf("CPU seconds over %ld s per phase (\"run\": from one second after both started to "
                "the end; \"all\": with start-up)\n",
                seconds);
    std::printf("%-8s %8s %8s %8s   %8s %8s %8s   %6s   %s\n", "", "system", "of core", "all",
                "parec", "of core", "all", "ratio", "pulses");
    Report("music", music->first, music->second);
    Report("silence", silence->first, silence->second);
    const double ratio = music->first.runCpuSeconds / music->second.runCpuSeconds;
    const double silent = PercentOfCore(silence->first);
    std::printf("music: %.2f x the bare recorder (goal <= 1.5: %s); silence: %.2f%% of one core "
                "(goal < 1: %s)\n",
                ratio, ratio <= 1.5 ? "met" : "NOT MET", silent, silent < 1 ? "met" : "NOT MET");
    return 0;
}
