#pragma once
// Scans one captured packet of interleaved PCM frames for a sharp jump on the first channel and
// sets the vibration event at most once. Reads the frame layout, the rate and running from
// g_runState; keeps nothing from one packet to the next.

#include <cstdint>

#include "platform/kernel.h"

void DetectTransient(const BYTE *data, int32_t length);
