#pragma once
// Helpers for tests that drive whole runs through the run controller: a stop that must return
// within a bound, the idle state, the pulses in a pad's rumble record and the signals that
// cause them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "support/run_state_reset.h"
#include "support/virtual_pad.h"

inline constexpr uint16_t kFullStrength = 65535;

// Runs stop (a ToggleRun or EndRun) off the calling thread and fails the test if it has not
// returned within bound. A stop that hangs there is then helped along (running cleared, the
// event set) so that the test can end; its worker's own bugs show as failures, not as a hang.
void StopWithin(const std::function<void()> &stop, std::chrono::milliseconds bound);

// Polls condition until it holds; false if it does not within bound.
bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds bound);

inline bool IsOn(const VirtualPad::Rumble &rumble) {
    return rumble.low == kFullStrength && rumble.high == kFullStrength;
}
inline bool IsOff(const VirtualPad::Rumble &rumble) {
    return rumble.low == 0 && rumble.high == 0;
}
size_t CountOn(const std::vector<VirtualPad::Rumble> &rumbles);

// Passes when every command is full strength or off on both motors, and every full-strength
// command is followed by an "off" before the next one: pulses never overlap.
::testing::AssertionResult PulsesNeverOverlap(const std::vector<VirtualPad::Rumble> &rumbles);

// Threads and open descriptors of this process: what a run could leave behind.
struct ProcessFootprint {
    size_t threads;
    size_t descriptors;
    bool operator==(const ProcessFootprint &) const = default;
};
ProcessFootprint CurrentFootprint();
// The footprint a process returns to once its runs are over: taken after the controller service
// has set itself up and after a first thread has come and gone (a race detector starts a helper
// thread of its own with the first).
ProcessFootprint BaselineFootprint();
void PrintTo(const ProcessFootprint &footprint, std::ostream *out);

// Interleaved float signals for the detector.
// frames of one constant, non-zero level: sound that never fires.
std::vector<float> Level(size_t frames, unsigned channels, float value = 0.25f);
// One sharp jump: +1, -1, -1, +1, -1, -1, +1. It fires whichever frame a detector step starts
// on, and only once, as long as the packet holds it whole.
std::vector<float> OneJump(unsigned channels);
// Concatenates signals.
std::vector<float> Then(std::vector<float> first, const std::vector<float> &second);
