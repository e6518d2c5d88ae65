#pragma once
// Runs Thrumlet's own detector over a sound the way a run meets it: 32-bit float frames at the
// output's rate and channel count, cut into the capture's 5 ms packets (rate / 200 frames), each
// scanned as the capture worker's detector scans it. What the packets set off goes into a pulse
// schedule. A scan touches no run: scans may go on side by side, and beside a run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "pulse_schedule.h"

struct PacketScan {
    uint32_t rate = 0;
    int32_t channels = 0;
    int64_t packetFrames = 0;
    std::vector<float> packet; // the packet being filled, interleaved
    int64_t frames = 0;        // frames taken so far
    int64_t packets = 0;       // packets handed to the detector
    int64_t firedPackets = 0;
    PulseSchedule schedule;
    // When set, told the frames [start, end) of each packet that fires.
    std::function<void(int64_t start, int64_t end)> fired;
};

// Starts a scan of float frames at rate with channels per frame. False when the rate is too low
// for a packet to hold a frame or channels is not positive.
bool BeginPacketScan(PacketScan &scan, uint32_t rate, int32_t channels);

// Takes interleaved frames; every packet they complete is scanned at once.
void ScanFrames(PacketScan &scan, const float *interleaved, size_t frames);

// Scans a last, partial packet as if silence followed the sound and completes the schedule.
void EndPacketScan(PacketScan &scan);

// Whether the detector can fire at all at this rate: it answers only at the rates it has a
// threshold for. Tried on the strongest jump it knows, a full-scale +1, -1, -1, +1.
bool DetectorFiresAt(uint32_t rate);

// The rates among the usual ones (8000 to 384000 Hz) at which the detector fires at all, rising.
std::vector<uint32_t> UsualFiringRates();
