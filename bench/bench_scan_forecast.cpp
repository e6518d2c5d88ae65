// How close thrumlet-scan's forecast comes to a live run: each sound below is scanned as the
// tool scans it (fixed 5 ms packets from its first frame) and played through a real run on a
// private sound server with a virtual gamepad, which takes the packets the server hands over.
// For each sound: the scan's pulses, the run's "on" commands, and how many of the scan's pulses
// the run gave within 60 ms of the moment the sound reached that point. No goal: the figures are
// what the tool's help and manual page quote.
//
//   bench_scan_forecast [--runs=N] [--pipewire]    default one run of each sound on PulseAudio

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "packet_scan.h"
#include "real_parts/audio_player.h"
#include "real_parts/audio_server.h"
#include "real_parts/virtual_pad.h"
#include "run/run_controller.h"
#include "session_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The generators, the filters, the scan, the server and the player share this rate, so a frame
// index in the forecast, plus the lead-in, is a frame index in the played stream.
constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;
// An idle null sink's monitor can take a second or two to deliver its first packet.
constexpr size_t kLeadInFrames = kRate * 3;
// Silence after the sound, so that a pulse set off by its last frames can still reach the pad
// before the run is stopped.
constexpr size_t kTailFrames = kRate / 2;

struct TestSound {
    const char *name;
    std::vector<float> mono; // the first channel; the second follows it at 0.8
};

// White noise in [-1, 1): the engine's 32-bit draw is divided by 2^32, doubled and shifted, so a
// draw of 2147483648 gives 0. The engine's sequence is fixed by the standard, unlike that of the
// library's distributions, so a seed gives the same noise everywhere.
double Uniform(std::mt19937 &engine) {
    return double(engine()) / 4294967296.0 * 2 - 1;
}

// Calls at() exactly once for each frame, in rising order. The callers rely on this, because their
// filters and noise carry state from one frame to the next.
std::vector<float> Generate(double seconds, const std::function<double(size_t, double)> &at) {
    std::vector<float> mono(size_t(seconds * kRate));
    for (size_t frame = 0; frame < mono.size(); ++frame)
        mono[frame] = float(at(frame, double(frame) / kRate));
    return mono;
}

// Two-pole band-pass (a biquad after the audio cookbook's constant-peak form).
struct BandPass {
    // The last two inputs and outputs. They start at zero and belong to one signal, so each sound
    // needs its own instance.
    double b0, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    BandPass(double low, double high) {
        // The centre is the geometric mean of the edges: 4000 and 8000 Hz give about 5657 Hz and a
        // q of about 1.41.
        const double centre = std::sqrt(low * high), q = centre / (high - low);
        const double w = 2 * M_PI * centre / kRate, alpha = std::sin(w) / (2 * q);
        const double a0 = 1 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2 * std::cos(w) / a0;
        a2 = (1 - alpha) / a0;
    }
    double operator()(double x) {
        // There is no x1 term because its coefficient is zero in this form. Below, the older value
        // of each pair must be overwritten first, or the newer one would be lost.
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// One engine with a fixed seed feeds the sounds in turn, so the set is the same on every run of
// the program. Adding, reordering or resizing a noise sound changes the noise of those after it.
std::vector<TestSound> Sounds() {
    std::vector<TestSound> sounds;
    std::mt19937 engine(5);
    sounds.push_back({"noise burst: 50 ms of white noise at -6 dBFS once a second",
                      Generate(10, [&](size_t, double t) {
                          // The burst sits in the middle of each second, giving ten bursts in ten
                          // seconds, each with silence before it.
                          const double into = std::fmod(t, 1.0);
                          return into >= 0.5 && into < 0.55 ? 0.5 * Uniform(engine) : 0.0;
                      })});
    double previous = 0;
    sounds.push_back({"hi-hat-like: differenced white noise, -12 dBFS, fading over 0.25 s, 4 a "
                      "second",
                      Generate(10, [&](size_t, double t) {
                          // Differencing weakens the low frequencies, and halving keeps the result
                          // within -1 to 1.
                          const double noise = Uniform(engine), bright = (noise - previous) / 2;
                          previous = noise;
                          const double into = std::fmod(t, 0.25);
                          return 0.25 * bright * (1 - into / 0.25);
                      })});
    BandPass sibilance(4000, 8000);
    sounds.push_back(
        {"sibilant-like: white noise filtered to 4 to 8 kHz, peak about -30 dBFS",
         Generate(10, [&](size_t, double) { return 0.0316 * 2 * sibilance(Uniform(engine)); })});
    double b0 = 0, b1 = 0, b2 = 0;
    sounds.push_back({"pink noise, about -20 dBFS", Generate(10, [&](size_t, double) {
                          const double white = Uniform(engine);
                          // Three one-pole low-passes with different corners, summed with some
                          // white noise, approximate pink noise's fall of 3 dB per octave.
                          b0 = 0.99765 * b0 + white * 0.0990460;
                          b1 = 0.96300 * b1 + white * 0.2965164;
                          b2 = 0.57000 * b2 + white * 1.0526913;
                          return 0.1 * (b0 + b1 + b2 + white * 0.1848) / 3;
                      })});
    BandPass hiss(4000, 8000);
    sounds.push_back({"speech-like: a 150 Hz voice in 0.2 s syllables, an 80 ms \"s\" of 4 to 8 "
                      "kHz noise at about -30 dBFS once a second",
                      Generate(10, [&](size_t, double t) {
                          // Filtered on every frame, even where the result is not used, so that
                          // the filter is already settled when the "s" begins.
                          const double s = hiss(Uniform(engine));
                          const double into = std::fmod(t, 1.0);
                          // Tested before the voice, so the "s" replaces it where they overlap: at
                          // 0.6 s it falls in a gap between syllables, at 1.6 s it takes the first
                          // 80 ms of one.
                          if (into >= 0.6 && into < 0.68)
                              return 0.0632 * s;
                          return std::fmod(t, 0.4) < 0.2 ? 0.3 * std::sin(2 * M_PI * 150 * t) : 0.0;
                      })});
    sounds.push_back({"sine 1 kHz, full scale",
                      Generate(5, [](size_t, double t) { return std::sin(2 * M_PI * 1000 * t); })});
    return sounds;
}

std::vector<float> Stereo(const std::vector<float> &mono) {
    std::vector<float> samples(mono.size() * kChannels);
    for (size_t frame = 0; frame < mono.size(); ++frame) {
        samples[frame * kChannels] = mono[frame];
        samples[frame * kChannels + 1] = 0.8f * mono[frame];
    }
    return samples;
}

// Pulse starts are counted from the sound's own first frame, without the lead-in of the live run.
std::vector<ScheduledPulse> Scan(const std::vector<float> &samples) {
    PacketScan scan;
    BeginPacketScan(scan, kRate, kChannels);
    ScanFrames(scan, samples.data(), samples.size() / kChannels);
    EndPacketScan(scan);
    return scan.schedule.pulses;
}

struct Live {
    size_t ons = 0;
    size_t matched = 0; // scan pulses with an "on" near their moment
};

// Gives nothing when the player cannot start. The run is toggled off on that path too, so it is
// not left running.
std::optional<Live> PlayThroughARun(const std::vector<float> &sound,
                                    const std::vector<ScheduledPulse> &forecast, VirtualPad &pad) {
    std::vector<float> played(kLeadInFrames * kChannels, 0.0f);
    played.insert(played.end(), sound.begin(), sound.end());
    played.resize(played.size() + kTailFrames * kChannels, 0.0f);
    // Discards commands left from an earlier run, which would otherwise count as this one's.
    pad.TakeRumbles();
    ButtonDialog dialog;
    // The run starts before the player, so the silent lead-in covers the wait for the first
    // packet. The same dialog is used to stop it.
    ToggleRun(&dialog);
    std::vector<AudioPlayer::Block> blocks;
    {
        AudioPlayer player(kRate, kChannels);
        if (!player.Ready()) {
            ToggleRun(&dialog);
            return std::nullopt;
        }
        player.Play(played);
        player.WaitUntilPlayed(std::chrono::milliseconds(played.size() / kChannels * 1000 / kRate) +
                               20s);
        blocks = player.Blocks();
    }
    std::this_thread::sleep_for(300ms); // the last pulse's "off"
    ToggleRun(&dialog);
    const std::vector<VirtualPad::Rumble> rumbles = pad.TakeRumbles();
    Live live;
    std::vector<Clock::time_point> ons;
    for (const VirtualPad::Rumble &rumble : rumbles)
        if (rumble.low != 0)
            ons.push_back(rumble.at);
    live.ons = ons.size();
    // Each "on" may answer for one forecast pulse only, so two close pulses cannot both claim it.
    std::vector<bool> used(ons.size());
    // A start of 24240 looks up frame 144000 + 24240 - 1 = 168239 of the played stream. A pulse
    // whose frame has no known write time stays unmatched.
    for (const ScheduledPulse &pulse : forecast) {
        // The packet that set it off ends at the pulse's start; its last frame was written here.
        const auto written = WrittenAt(blocks, kLeadInFrames + size_t(pulse.start) - 1);
        if (!written)
            continue;
        // Takes the earliest unused "on" within 60 ms either way, leaving later ones for the
        // pulses that follow.
        for (size_t i = 0; i < ons.size(); ++i)
            if (!used[i] && ons[i] >= *written - 60ms && ons[i] <= *written + 60ms) {
                used[i] = true;
                ++live.matched;
                break;
            }
    }
    return live;
}

} // namespace

int main(int argc, char **argv) {
    int runs = 1;
    std::vector<AudioServer::Kind> kinds = {AudioServer::Kind::PulseAudio};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::max(1, std::atoi(argv[i] + 7));
        else if (std::strcmp(argv[i], "--pipewire") == 0)
            kinds.push_back(AudioServer::Kind::PipeWire);
    }
    // One pad serves every run on every server.
    VirtualPad pad;
    if (!pad.Attached()) {
        std::fprintf(stderr, "no virtual pad\n");
        return 1;
    }
    const std::vector<TestSound> sounds = Sounds();
    size_t totalForecast = 0, totalMatched = 0, totalOns = 0;
    for (AudioServer::Kind kind : kinds) {
        AudioServer server(kind, kRate, kChannels);
        if (!server.Ready()) {
            std::fprintf(stderr, "no sound server\n%s", server.Log().c_str());
            return 1;
        }
        std::printf("%s: the scan's pulses against a live run's\n", KindName(kind));
        for (const TestSound &sound : sounds) {
            const std::vector<float> samples = Stereo(sound.mono);
            // Scanned once for each sound; only the live part is repeated.
            const std::vector<ScheduledPulse> forecast = Scan(samples);
            for (int run = 0; run < runs; ++run) {
                const std::optional<Live> live = PlayThroughARun(samples, forecast, pad);
                if (!live) {
                    std::fprintf(stderr, "the player could not start\n");
                    return 1;
                }
                std::printf("  %s: scan %zu, live %zu, of the scan's at their moment %zu\n",
                            sound.name, forecast.size(), live->ons, live->matched);
                std::fflush(stdout);
                // Added once per run, so that the total stays comparable with the live totals.
                totalForecast += forecast.size();
                totalMatched += live->matched;
                totalOns += live->ons;
            }
        }
    }
    // The share is of the forecast pulses, not of the live ones, and is given as 100 when nothing
    // was forecast, which avoids dividing by zero.
    std::printf("in all: the scan forecast %zu pulses; the live runs gave %zu, %zu of them at a "
                "forecast pulse's moment (%.1f %%)\n",
                totalForecast, totalOns, totalMatched,
                totalForecast ? 100.0 * double(totalMatched) / double(totalForecast) : 100.0);
    return 0;
}
