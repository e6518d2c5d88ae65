#pragma once
// A plain, step-by-step model of the transient detector: one literal pass over the packet with no
// shortcuts, reading nothing shared and setting nothing. The detector has to agree with it on
// every packet, in every format.

#include <cstdint>

struct ReferenceVerdict {
    bool fires = false;
    int64_t stepStart = -1; // byte offset of the step that fires
};

// As the detector scans data[0, length) while running stays set and the format is
// bitsPerSample, channels and sampleRate.
ReferenceVerdict ReferenceDetectTransient(const uint8_t *data, int32_t length,
                                          uint16_t bitsPerSample, int32_t channels,
                                          uint32_t sampleRate);
