/*
 * Builds test signals as flat sample vectors in which a frame is one value per channel.
 */
#include "checks/signals.h"

std::vector<float> Level(size_t frames, unsigned channels, float value) {
    return std::vector<float>(frames * channels, value);
}

// Each value is repeated for every channel, so two channels give 14 samples in 7 frames.
std::vector<float> OneJump(unsigned channels) {
    static constexpr float kSwing[] = {+1.0f, -1.0f, -1.0f, +1.0f, -1.0f, -1.0f, +1.0f};
    std::vector<float> samples;
    for (float value : kSwing)
        samples.insert(samples.end(), channels, value);
    return samples;
}

std::vector<float> Then(std::vector<float> first, const std::vector<float> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}
