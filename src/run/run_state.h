#pragma once
// The one record through which the window thread, the capture worker and the vibration pulse
// worker cooperate. No lock guards it: every field another thread reads is atomic. running and
// captureEnabled are sequentially consistent so that a stop is seen by the workers' loops; the
// rest need no ordering beyond the thread starts and joins that surround a run.

#include <atomic>
#include <cstdint>

#include "platform/kernel.h"

inline constexpr int32_t NO_PAD = -1;

struct RunState {
    // 0 or 1; changed only by InterlockedCompareExchange on the window thread.
    std::atomic<LONG> running{0};
    // 0 or 1; the capture loop's keep-going flag.
    std::atomic<LONG> captureEnabled{0};

    // The default output device's mix format, copied at each start; never 0 channels.
    std::atomic<int32_t> channels{0};
    std::atomic<uint16_t> bitsPerSample{0};
    std::atomic<uint32_t> sampleRate{0};

    // -1 (INVALID_HANDLE_VALUE) whenever no run is active; 0 when a creation failed.
    std::atomic<HANDLE> vibEvent{reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1))};
    // The run's own unnamed event that ends its pulse worker: a stop never goes through
    // "VIB_EVENT", whose sets another process's worker may take.
    std::atomic<HANDLE> stopEvent{reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1))};
    std::atomic<HANDLE> captureThread{reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1))};
    std::atomic<HANDLE> vibrationThread{reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1))};

    // NO_PAD or a controller slot 0..3; kept from one run to the next.
    std::atomic<int32_t> padSlot{NO_PAD};
};

extern RunState g_runState;
