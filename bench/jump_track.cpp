#include "jump_track.h"

#include <cmath>
#include <numbers>

namespace {

constexpr float kBurst[] = {+1.0f, -1.0f, -1.0f, +1.0f, -1.0f, -1.0f, +1.0f};
// A pentatonic walk over two octaves, one note every quarter of a second.
constexpr double kScale[] = {220.0, 247.5, 277.2, 330.0, 370.0, 440.0, 495.0, 554.4, 660.0};
constexpr double kNoteSeconds = 0.25;

// A plucked-sounding note: sin x (1 + 0.6 cos x + 0.2 cos 2x) adds the second and third
// harmonics while the bracket stays positive, so the voice still crosses zero only where sin x
// does.
float Melody(const JumpTrack &track, size_t frame) {
    const auto noteFrames = static_cast<size_t>(kNoteSeconds * track.rate);
    const size_t note = frame / noteFrames;
    const double hertz = kScale[(note * 5 + note / 4) % std::size(kScale)];
    const double seconds = static_cast<double>(frame % noteFrames) / track.rate;
    const double x = 2 * std::numbers::pi * hertz * seconds;
    const double envelope = 0.3 + 0.7 * std::exp(-seconds / 0.08);
    const double voice = std::sin(x) * (1 + 0.6 * std::cos(x) + 0.2 * std::cos(2 * x)) / 1.6;
    return static_cast<float>(track.loudness * envelope * voice);
}

// The burst sample at frame, if a burst covers it.
bool InBurst(const JumpTrack &track, size_t frame, float *value) {
    if (track.period == 0 || frame < track.firstJump)
        return false;
    const size_t offset = (frame - track.firstJump) % track.period;
    if (offset >= kJumpBurstFrames)
        return false;
    *value = kBurst[offset];
    return true;
}

} // namespace

std::vector<float> TrackPiece(const JumpTrack &track, size_t first, size_t frames) {
    std::vector<float> samples(frames * track.channels);
    for (size_t i = 0; i < frames; ++i) {
        float value;
        if (!InBurst(track, first + i, &value))
            value = Melody(track, first + i);
        for (unsigned channel = 0; channel < track.channels; ++channel)
            samples[i * track.channels + channel] = value;
    }
    return samples;
}

size_t JumpStart(const JumpTrack &track, size_t k) {
    return track.firstJump + k * track.period;
}
