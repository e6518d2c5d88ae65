#include "demo_clip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr uint32_t kSeed = 0x7468726d; // fixed: every run plays the same clip

enum class Drum { Kick, Snare };

struct Hit {
    double at; // seconds
    Drum drum;
};

// A beat, a quiet passage, music alone, music with drums, another quiet passage and a short roll.
const Hit kHits[] = {
    {0.60, Drum::Kick},  {1.00, Drum::Snare}, {1.40, Drum::Kick},  {1.70, Drum::Kick},
    {2.00, Drum::Snare}, {2.40, Drum::Kick},  {2.70, Drum::Snare}, {6.00, Drum::Kick},
    {6.40, Drum::Snare}, {6.80, Drum::Kick},  {8.00, Drum::Snare}, {8.25, Drum::Snare},
    {8.50, Drum::Kick},
};

const ClipSection kSections[] = {
    {0.0, 0.6, "room tone"},
    {0.6, 3.0, "clicks on drums"},
    {3.0, 4.2, "room tone"},
    {4.2, 6.0, "music (no clicks)"},
    {6.0, 7.2, "clicks on drums and music"},
    {7.2, 8.0, "room tone"},
    {8.0, 9.0, "clicks on a drum roll"},
};

constexpr double kMusicStart = 4.2;
constexpr double kMusicEnd = 7.2;

// The click: five full-scale swings of exactly equal size, which the detector reads as opposite
// jumps, with exact zeros between the later ones. The detector reads a packet in steps of two
// frames from its own first frame, keeps nothing from one packet to the next, and passes over
// exact zeros without forgetting the sample before them; it fires on a step whose jump is opposite
// to the one of the step before. A packet boundary may fall anywhere in the click, after a packet
// that started on either parity: the zeros space the swings so that, wherever the cut, one side
// still holds two such steps at its own parity. Only the cut after the fourth frame, after a
// packet that started on the click's parity, leaves two on both sides; the pulse worker then
// pulses twice.
constexpr float kClickLevel = 0.9f;
constexpr int kClickSigns[] = {+1, -1, 0, +1, 0, -1, 0, +1, 0, -1};
constexpr size_t kClickFrames = std::size(kClickSigns);

// Uniform noise in [-1, 1) straight from the engine's output, the same with every standard
// library (the library's distributions are not).
float NextNoise(std::mt19937 &engine) {
    return float(double(engine()) / 4294967296.0 * 2.0 - 1.0);
}

// Noise through two one-pole low-pass filters, scaled to a root mean square of 1.
std::vector<float> SoftNoise(size_t frames, unsigned rate, double cutoffHertz,
                             std::mt19937 &engine) {
    const float alpha = float(1.0 - std::exp(-kTwoPi * cutoffHertz / rate));
    std::vector<float> noise(frames);
    float first = 0, second = 0;
    double energy = 0;
    for (float &value : noise) {
        first += alpha * (NextNoise(engine) - first);
        second += alpha * (first - second);
        value = second;
        energy += double(value) * value;
    }
    const float scale = energy > 0 ? float(1.0 / std::sqrt(energy / double(frames))) : 0.0f;
    for (float &value : noise)
        value *= scale;
    return noise;
}

// A quiet room: mains hum and a little soft noise, never exactly silent.
void AddRoomTone(std::vector<float> &track, unsigned rate, std::mt19937 &engine) {
    const std::vector<float> hiss = SoftNoise(track.size(), rate, 400, engine);
    for (size_t i = 0; i < track.size(); ++i) {
        const double t = double(i) / rate;
        track[i] += float(0.004 * std::sin(kTwoPi * 90 * t) + 0.002 * hiss[i]);
    }
}

// A note with a few harmonics, a quick attack and an exponential decay, added from start on.
void AddNote(std::vector<float> &track, unsigned rate, double start, double length, double hertz,
             double level, double decaySeconds) {
    const size_t first = size_t(start * rate);
    const size_t last = std::min(track.size(), size_t((start + length) * rate));
    constexpr double kAttack = 0.02, kRelease = 0.06;
    for (size_t i = first; i < last; ++i) {
        const double t = double(i - first) / rate;
        const double envelope = std::min({1.0, t / kAttack, (length - t) / kRelease}) *
                                (0.55 + 0.45 * std::exp(-t / decaySeconds));
        double tone = 0;
        for (int harmonic = 1; harmonic <= 3; ++harmonic)
            tone += std::sin(kTwoPi * hertz * harmonic * t) / (harmonic * harmonic);
        track[i] += float(level * envelope * tone);
    }
}

// Four bars of chords with a bass line and a pentatonic melody picked by the seeded engine.
void AddMusic(std::vector<float> &track, unsigned rate, std::mt19937 &engine) {
    static const double kChords[][3] = {
        {220.00, 261.63, 329.63}, // A minor
        {174.61, 220.00, 261.63}, // F major
        {261.63, 329.63, 392.00}, // C major
        {196.00, 246.94, 293.66}, // G major
    };
    static const double kMelodyScale[] = {440.00, 523.25, 587.33, 659.25, 783.99};
    const double bar = (kMusicEnd - kMusicStart) / std::size(kChords);
    for (size_t chord = 0; chord < std::size(kChords); ++chord) {
        const double start = kMusicStart + chord * bar;
        for (double hertz : kChords[chord])
            AddNote(track, rate, start, bar, hertz, 0.07, 0.4);
        AddNote(track, rate, start, bar, kChords[chord][0] / 2, 0.12, 0.3);
        for (int beat = 0; beat < 4; ++beat) {
            const double hertz = kMelodyScale[engine() % std::size(kMelodyScale)];
            AddNote(track, rate, start + beat * bar / 4, bar / 4, hertz, 0.09, 0.08);
        }
    }
}

// A drum's body after its click: a kick is a falling low tone, a snare a mid tone with a rattle.
// The rattle is a cluster of inharmonic partials rather than noise: noise near a zero crossing
// flips sign between samples of nearly equal size, which the detector takes for a jump.
void AddDrum(std::vector<float> &track, unsigned rate, size_t first, Drum drum,
             std::mt19937 &engine) {
    constexpr int kRattlePartials = 8;
    double rattleHertz[kRattlePartials], rattlePhase[kRattlePartials];
    for (int i = 0; i < kRattlePartials; ++i) {
        rattleHertz[i] = 300 + 1500 * (NextNoise(engine) + 1) / 2;
        rattlePhase[i] = kTwoPi * (NextNoise(engine) + 1) / 2;
    }
    const double length = drum == Drum::Kick ? 0.40 : 0.25;
    const size_t last = std::min(track.size(), first + size_t(length * rate));
    double phase = 0;
    for (size_t i = first; i < last; ++i) {
        const double t = double(i - first) / rate;
        if (drum == Drum::Kick) {
            phase += kTwoPi * (50 + 90 * std::exp(-t / 0.025)) / rate;
            track[i] += float(0.8 * std::exp(-t / 0.12) * std::sin(phase));
            continue;
        }
        double rattle = 0;
        for (int partial = 0; partial < kRattlePartials; ++partial)
            rattle += std::sin(kTwoPi * rattleHertz[partial] * t + rattlePhase[partial]);
        track[i] += float(std::exp(-t / 0.06) * 0.35 * std::sin(kTwoPi * 185 * t) +
                          std::exp(-t / 0.04) * 0.20 * std::sin(kTwoPi * 330 * t) +
                          std::exp(-t / 0.03) * 0.05 * rattle);
    }
}

} // namespace

std::vector<float> HitClick() {
    std::vector<float> click;
    for (int sign : kClickSigns)
        click.push_back(float(sign) * kClickLevel);
    return click;
}

DemoClip MakeDemoClip(double seconds, unsigned rate, unsigned channels) {
    seconds = std::clamp(seconds, 0.0, kFullClipSeconds);
    std::mt19937 engine(kSeed);
    // The whole clip is always made, so a shortened clip is exactly the start of the full one.
    std::vector<float> track(size_t(kFullClipSeconds * rate));
    AddRoomTone(track, rate, engine);
    AddMusic(track, rate, engine);

    DemoClip clip;
    clip.rate = rate;
    clip.channels = channels;
    for (const Hit &hit : kHits) {
        // Played a little off the grid, as a drummer would: hits all on round frame numbers
        // would all fall the same way across the capture's packet boundaries.
        const size_t first = size_t(hit.at * rate) + engine() % (rate / 100);
        AddDrum(track, rate, first, hit.drum, engine);
        clip.hitFrames.push_back(first);
    }
    for (float &value : track)
        value = std::clamp(value, -0.98f, 0.98f);
    for (size_t first : clip.hitFrames)
        for (size_t i = 0; i < kClickFrames; ++i)
            track[first + i] = float(kClickSigns[i]) * kClickLevel;

    const size_t frames = std::min(track.size(), size_t(seconds * rate));
    track.resize(frames);
    std::erase_if(clip.hitFrames, [&](size_t first) { return first + kClickFrames > frames; });
    for (const ClipSection &section : kSections)
        if (section.start < seconds)
            clip.sections.push_back(
                {section.start, std::min(section.end, double(frames) / rate), section.label});

    clip.samples.resize(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        std::fill_n(clip.samples.begin() + i * channels, channels, track[i]);
    return clip;
}
