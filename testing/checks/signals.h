#pragma once
// Interleaved float signals for the detector.

#include <cstddef>
#include <vector>

// frames of one constant, non-zero level: sound that never fires.
std::vector<float> Level(size_t frames, unsigned channels, float value = 0.25f);
// One sharp jump: +1, -1, -1, +1, -1, -1, +1. It fires whichever frame a detector step starts
// on, and only once, as long as the packet holds it whole.
std::vector<float> OneJump(unsigned channels);
// Concatenates signals.
std::vector<float> Then(std::vector<float> first, const std::vector<float> &second);
