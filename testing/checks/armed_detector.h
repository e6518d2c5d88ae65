#pragma once
// DetectTransient as the capture worker meets it, for checks that hold it to the pure scan: a run
// armed with the format, running set and a private event, taken down to idle again afterwards.

#include <cstdint>

#include "audio/transient_detector.h"

// Whether DetectTransient set the event for data[0, length) in that format.
bool DetectTransientInArmedRun(const uint8_t *data, int32_t length, const TransientFormat &format);
