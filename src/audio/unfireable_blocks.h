#pragma once
// A vectorised pass for packets of 32-bit samples that jumps over blocks of steps which cannot
// set the vibration event, leaving the scan state exactly as the step-by-step scan would.

#include <cstdint>

#include "platform/kernel.h"

// Where the scan of one packet stands between two steps.
struct TransientScan {
    int64_t pos = 0;      // byte offset of the first frame of the next step
    int32_t last = 0;     // most recently accepted sample; 0 means none yet
    int64_t diff = 0;     // most recent first difference
    int64_t lastDiff = 0; // first difference at the previous evaluated step; 0 means none yet
};

// For 32-bit samples in frames of frameBytes (> 0) bytes. Advances scan over whole blocks of steps
// that cannot fire and returns the offset up to which the caller has to take exact steps before
// calling again: the end of a block this pass cannot vouch for, or length once too little of the
// packet is left for a block. Returns scan.pos, where the pass stopped, when it finds running
// cleared.
int64_t SkipUnfireableBlocks(const BYTE *data, int64_t length, int32_t frameBytes,
                             TransientScan &scan);
