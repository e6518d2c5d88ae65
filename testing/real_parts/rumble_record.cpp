/*
 * Counts the full-strength commands in a rumble record and describes the first command that breaks
 * the pulse pattern.
 */
#include "real_parts/rumble_record.h"

#include <algorithm>

size_t CountOn(const std::vector<VirtualPad::Rumble> &rumbles) {
    return std::count_if(rumbles.begin(), rumbles.end(), IsOn);
}

std::string PulseOverlap(const std::vector<VirtualPad::Rumble> &rumbles) {
    bool on = false;
    for (size_t i = 0; i < rumbles.size(); ++i) {
        if (!IsOn(rumbles[i]) && !IsOff(rumbles[i]))
            return "command " + std::to_string(i) + " is " + std::to_string(rumbles[i].low) + "/" +
                   std::to_string(rumbles[i].high);
        if (IsOn(rumbles[i]) && on)
            return "command " + std::to_string(i) + " starts a pulse while another one is on";
        // Only on or off gets this far: on, off, on passes, while on, on fails at command 1.
        // Repeated offs and a last pulse still on are accepted.
        on = IsOn(rumbles[i]);
    }
    return {};
}
