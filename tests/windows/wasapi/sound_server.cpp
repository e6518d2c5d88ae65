/*
 * Runs a PulseAudio server and its players by composing sh command lines and judging them by exit
 * status and output. Start works out the socket path and keeps it with the sink's format and the
 * scratch folder; the stream counts, players and sink removal all reuse these, so they need a
 * successful Start first. Kill finds the process through the pid file that Start's command writes,
 * and the destructor calls it as well.
 */
#include "sound_server.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "checks/waiting.h"
#include "unix_shell.h"

namespace {

using namespace std::chrono_literals;

// Generous: on a loaded machine a server or a player may take seconds to start.
constexpr auto kBound = std::chrono::milliseconds(30s);

std::string Text(unsigned value) {
    return std::to_string(value);
}

} // namespace

SoundServer::~SoundServer() {
    Kill();
}

std::string SoundServer::Start(unsigned rate, unsigned channels) {
    // Where Wine's audio driver looks: PULSE_SERVER, or else the sound client library's default
    // socket in the runtime folder.
    const char *address = std::getenv("PULSE_SERVER");
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string prefix = "unix:";
    // rfind from position 0 tests for a prefix: "unix:/tmp/s" gives the socket "/tmp/s". A
    // PULSE_SERVER of another form is an error even when XDG_RUNTIME_DIR is set.
    if (address && std::string(address).rfind(prefix, 0) == 0)
        socket_ = std::string(address).substr(prefix.size());
    else if (!address && runtime && *runtime == '/')
        socket_ = std::string(runtime) + "/pulse/native";
    else
        return "neither PULSE_SERVER (unix:PATH) nor XDG_RUNTIME_DIR names where Wine looks for "
               "the sound server";
    rate_ = rate;
    channels_ = channels;
    folder_ = ShellScratchFolder() + "/server";
    // State from an earlier start is wiped, and the socket's parent folder is made because the
    // runtime folder may have no "pulse" in it yet.
    const ShellResult made = RunShell("rm -rf " + folder_ + " && mkdir -p " + folder_ +
                                          " \"$(dirname " + ShellQuote(socket_) + ")\"",
                                      kBound);
    if (!made.finished || made.status != 0)
        return "no folder for the sound server: " + made.output;
    // The server keeps its state under its own home and runtime folder; its process id is
    // written first so that Kill reaches it.
    const std::string server =
        "echo $$ >" + folder_ + "/pid; HOME=" + folder_ + " XDG_RUNTIME_DIR=" + folder_ +
        " exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no"
        " --disallow-exit=yes --realtime=no --high-priority=no --log-target=stderr"
        " --log-level=error " +
        ShellQuote("--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_) + " " +
        ShellQuote("--load=module-null-sink sink_name=thrumlet_out format=float32le rate=" +
                   Text(rate) + " channels=" + Text(channels)) +
        " >" + folder_ + "/log 2>&1";
    if (!StartShell(server))
        return "could not start a Linux process from Wine";
    // Set before the server has answered, so that Kill also reaches one that started but never
    // became ready.
    started_ = true;
    // Ready when it answers; given up at once when it has ended.
    const ShellResult ready = RunShell("for i in $(seq 600); do pactl -s " + ShellQuote(socket_) +
                                           " info >/dev/null 2>&1 && exit 0; kill -0 $(cat " +
                                           folder_ + "/pid) || exit 2; sleep 0.1; done; exit 1",
                                       kBound + kBound);
    // The loop exits with 0 on an answer, 2 when the process is gone and 1 after 600 tries; status
    // stays -1 if the bound passes first.
    if (ready.finished && ready.status == 0)
        return "";
    return std::string(ready.status == 2 ? "the sound server ended"
                                         : "the sound server did not answer") +
           " at " + socket_ + ":\n" + RunShell("cat " + folder_ + "/log", kBound).output;
}

int SoundServer::RecordingStreams() const {
    return Streams("source-outputs");
}

int SoundServer::PlayingStreams() const {
    return Streams("sink-inputs");
}

int SoundServer::Streams(const char *kind) const {
    const ShellResult listed =
        RunShell("pactl -s " + ShellQuote(socket_) + " list short " + kind, kBound);
    // -1 keeps a failed query apart from an empty list, which counts 0 lines.
    if (!listed.finished || listed.status != 0)
        return -1;
    int lines = 0;
    for (char c : listed.output)
        lines += c == '\n';
    return lines;
}

// Raw samples carry no header, so the clip must already have the rate and channel count given to
// Start.
std::string SoundServer::PlayerCommand(const std::string &clipPath) const {
    return "pacat -s " + ShellQuote(socket_) +
           " --playback --device=thrumlet_out --raw --format=float32le --rate=" + Text(rate_) +
           " --channels=" + Text(channels_) + " " + ShellQuote(clipPath);
}

bool SoundServer::Play(const std::string &clipPath) const {
    const ShellResult played = RunShell(PlayerCommand(clipPath), kBound);
    return played.finished && played.status == 0;
}

bool SoundServer::StartPlaying(const std::string &clipPath) const {
    // True means only that the shell started; whether sound is under way shows in PlayingStreams.
    return StartShell(PlayerCommand(clipPath) + " >/dev/null 2>&1");
}

bool SoundServer::RemoveSink() const {
    const ShellResult removed =
        RunShell("pactl -s " + ShellQuote(socket_) + " unload-module module-null-sink", kBound);
    return removed.finished && removed.status == 0;
}

bool SoundServer::Kill() {
    if (!started_)
        return true;
    // The server's shell wrote its own id and then used exec, so the id in the file is the
    // server's.
    const std::string pid = "$(cat " + folder_ + "/pid)";
    // Signal 0 only tests whether the process exists: up to 300 looks, 0.1 s apart, about 30 s
    // within a 60 s bound.
    const ShellResult killed = RunShell("kill -KILL " + pid + "; for i in $(seq 300); do kill -0 " +
                                            pid + " 2>/dev/null || exit 0; sleep 0.1; done; exit 1",
                                        kBound + kBound);
    // Stays true when the end was not confirmed, so a later Kill or the destructor tries again.
    started_ = !(killed.finished && killed.status == 0);
    return !started_;
}

std::string WriteClip(const std::string &name, const float *pattern, size_t patternFrames,
                      size_t frames, unsigned channels) {
    const std::string path = ShellScratchFolder() + "/" + name;
    // Zeros leave the other channels silent. With 2 channels and a 5-frame pattern, frame 7 writes
    // pattern[2] to samples[14]. patternFrames must not be 0 when there are frames to fill.
    std::vector<float> samples(frames * channels, 0.0f);
    for (size_t frame = 0; frame < frames; ++frame)
        samples[frame * channels] = pattern[frame % patternFrames];
    // This Windows program opens the file by its Z: path, while the Linux path is returned for the
    // player.
    std::ofstream file(std::filesystem::path(WindowsPath(path)), std::ios::binary);
    file.write(reinterpret_cast<const char *>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return path;
}
