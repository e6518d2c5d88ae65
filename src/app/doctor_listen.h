#pragma once
// Listening as a run would, without being one: the default output's loopback through the run's
// own capture loop, each packet scanned by the run's detector, and the pulses a run would have
// given placed by the pulse schedule. No event is set and no motor driven, so a run active at
// the same time gets nothing from it.

#include <cstdint>

#include "platform/coreaudio.h"

struct ListenCounts {
    bool ended = false;        // the capture ended when asked (false: it failed or hung)
    bool endedEarly = false;   // it ended by itself before the time was up: a failure
    int64_t packets = 0;       // every packet that came, silent ones included
    int64_t silentPackets = 0; // flagged silent, or of exact zeros (digital silence)
    int64_t firedPackets = 0;  // packets that set the detector off
    int64_t pulses = 0;        // pulses a run would have started in that time
};

// Listens for seconds to the default output, whose mix format the probe read as format.
ListenCounts ListenToDefaultOutput(uint32_t seconds, const WAVEFORMATEX &format);
