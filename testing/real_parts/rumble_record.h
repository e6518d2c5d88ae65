#pragma once
// Reading a virtual pad's rumble record: full-strength pulses and the "off" commands that end
// them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "real_parts/virtual_pad.h"

inline constexpr uint16_t kFullStrength = 65535;

inline bool IsOn(const VirtualPad::Rumble &rumble) {
    return rumble.low == kFullStrength && rumble.high == kFullStrength;
}
inline bool IsOff(const VirtualPad::Rumble &rumble) {
    return rumble.low == 0 && rumble.high == 0;
}
size_t CountOn(const std::vector<VirtualPad::Rumble> &rumbles);

// Empty when every command is full strength or off on both motors, and every full-strength
// command is followed by an "off" before the next one (pulses never overlap); otherwise the
// first command that breaks this.
std::string PulseOverlap(const std::vector<VirtualPad::Rumble> &rumbles);
