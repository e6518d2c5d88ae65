// The resident size of a process running the system (a session process: the run started as the
// window starts it, with the sound server backend and a virtual pad) while music with a jump
// every 150 ms plays without pause, so that pulses follow one another for the whole run. The
// size after the whole run is set against the size after its first tenth (ten minutes against
// one minute by default). Goal: growth under 1 MB (1024 KiB).
//
//   bench_memory_growth [--seconds=N]    default 600; the early mark is at a tenth of N

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "jump_track.h"
#include "measured_process.h"
#include "real_parts/audio_player.h"
#include "real_parts/audio_server.h"
#include "session_process.h"
#include "track_player.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;
constexpr long kGoalKiB = 1024;
constexpr int kMarks = 10;

} // namespace

int main(int argc, char **argv) {
    ServeSessionIfAsked(argc, argv);
    long seconds = 600;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::max(std::strtol(argv[i] + 10, nullptr, 10), 1L);

    AudioServer server(AudioServer::Kind::PulseAudio, kRate, kChannels);
    if (!server.Ready()) {
        std::fprintf(stderr, "no sound server\n%s", server.Log().c_str());
        return 1;
    }
    AudioPlayer player(kRate, kChannels);
    if (!player.Ready()) {
        std::fprintf(stderr, "the player could not start\n");
        return 1;
    }
    const JumpTrack track{kRate, kChannels, kRate / 10, kRate * 150 / 1000, 0.25f};
    PlayTrack(player, track, 0, kRate / 2); // the sink's monitor runs before the run starts

    MeasuredProcess session({SelfPath(), kSessionFlag});
    if (!SessionReady(session, 20s)) {
        std::fprintf(stderr, "the session did not start\n");
        return 1;
    }
    const size_t frames = static_cast<size_t>(seconds) * kRate;
    std::vector<long> residentKiB; // at each tenth of the run
    const bool played = PlayTrack(player, track, kRate / 2, frames, [&](size_t taken) {
        const size_t mark = residentKiB.size() + 1;
        if (mark <= kMarks && taken >= frames * mark / kMarks)
            residentKiB.push_back(session.ResidentKiB());
    });
    const std::optional<long> pulses = EndSession(session, 10s);
    const auto ending = session.WaitForEnd(10s);
    if (!played || residentKiB.size() != kMarks) {
        std::fprintf(stderr, "the player stopped before the end\n");
        return 1;
    }

    std::printf("Resident size of the running system over %ld s of continuous jumps, in KiB\n",
                seconds);
    for (int mark = 0; mark < kMarks; ++mark)
        std::printf("  after %5.0f s: %ld\n", static_cast<double>(seconds) * (mark + 1) / kMarks,
                    residentKiB[mark]);
    const long growth = residentKiB.back() - residentKiB.front();
    const std::string counted = pulses ? "pulses " + std::to_string(*pulses) : "no pulse count";
    std::printf("%s; %s\n", counted.c_str(),
                ending && WIFEXITED(ending->status) && WEXITSTATUS(ending->status) == 0
                    ? "the session ended cleanly"
                    : "the session did NOT end cleanly");
    std::printf("growth from %.0f s to %ld s: %ld KiB (goal < %ld: %s); ratio end / early mark "
                "%.3f\n",
                static_cast<double>(seconds) / kMarks, seconds, growth, kGoalKiB,
                growth < kGoalKiB ? "met" : "NOT MET",
                static_cast<double>(residentKiB.back()) / static_cast<double>(residentKiB.front()));
    return 0;
}
