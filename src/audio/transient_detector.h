#pragma once
// Scans one captured packet of interleaved PCM frames for a sharp jump on the first channel.
// ScanForTransient is the scan itself: packet, frame layout, rate and a running flag in, the step
// that fires out; it reads nothing else and sets nothing. DetectTransient is the capture worker's
// procedure over it: the layout, the rate and running from g_runState, and the vibration event
// set at most once. Nothing is kept from one packet to the next.

#include <atomic>
#include <cstdint>

#include "platform/kernel.h"

// The frame layout and rate a packet is scanned in, as a mix format states them.
struct TransientFormat {
    uint16_t bitsPerSample = 0;
    int32_t channels = 0;
    uint32_t sampleRate = 0;
};

// Where the scan of one packet stands between two steps.
struct TransientScan {
    int64_t pos = 0;      // byte offset of the first frame of the next step
    int32_t last = 0;     // most recently accepted sample; 0 means none yet
    int64_t diff = 0;     // most recent first difference
    int64_t lastDiff = 0; // first difference at the previous evaluated step; 0 means none yet
};

// What ScanForTransient returns when no step fires.
inline constexpr int64_t kNoTransient = -1;

// A running flag for scans that nothing stops half way.
inline const std::atomic<LONG> kNeverStopped{1};

// The byte offset of the step that fires, or kNoTransient: the packet ends first, a step runs out
// of data, a frame has no bytes, or running is 0 at the start of a step (it is read at every one).
int64_t ScanForTransient(const BYTE *data, int32_t length, const TransientFormat &format,
                         const std::atomic<LONG> &running);

// The same scan taking every step one by one, without jumping over blocks of 32-bit steps that
// cannot fire. It returns the same; it is there to measure what the jumps gain.
int64_t ScanForTransientStepByStep(const BYTE *data, int32_t length, const TransientFormat &format,
                                   const std::atomic<LONG> &running);

// Scans with g_runState's format and running and sets g_runState.vibEvent when a step fires,
// returning right after the set.
void DetectTransient(const BYTE *data, int32_t length);
