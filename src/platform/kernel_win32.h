#pragma once
// On Windows the kernel services are the operating system's own: events, threads, waits and
// sleeps come straight from the system headers. Only the compare-exchange on the run state's
// std::atomic<LONG> needs an overload of its own.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// The system header makes the name a macro for its intrinsic on a plain volatile LONG; both
// forms are offered as overloads instead.
#undef InterlockedCompareExchange

inline LONG InterlockedCompareExchange(LONG volatile *destination, LONG exchange, LONG comparand) {
    return _InterlockedCompareExchange(destination, exchange, comparand);
}

// Atomically stores exchange when *destination equals comparand; returns the value found.
inline LONG InterlockedCompareExchange(std::atomic<LONG> *destination, LONG exchange,
                                       LONG comparand) {
    destination->compare_exchange_strong(comparand, exchange);
    return comparand;
}
