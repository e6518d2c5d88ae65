#pragma once
// The detector's fast path: a vectorised pass for packets of 32-bit samples that jumps over
// blocks of steps which cannot fire, leaving the scan state exactly as the step-by-step scan
// would.

#include <atomic>
#include <cstdint>

#include "audio/transient_detector.h"
#include "platform/kernel.h"

// For 32-bit samples in frames of frameBytes (> 0) bytes. Advances scan over whole blocks of steps
// that cannot fire and returns the offset up to which the caller has to take exact steps before
// calling again: the end of a block this pass cannot vouch for, or length once too little of the
// packet is left for a block. Returns scan.pos, where the pass stopped, when it finds running
// cleared.
int64_t SkipUnfireableBlocks(const BYTE *data, int64_t length, int32_t frameBytes,
                             const std::atomic<LONG> &running, TransientScan &scan);
