#pragma once
// An auto-reset event kept in one aligned 32-bit word: 1 while set, anything else while reset.
// The word may live in this process only (private) or in a file mapping that other processes
// share; the futex calls differ between the two.

#include <cstdint>

#include "platform/kernel.h"

// Sets the event: one waiter, present or future, consumes the set. Setting a set event changes
// nothing.
void SetFutexEvent(uint32_t *word, bool shared);

// Consumes a set, waiting up to milliseconds (INFINITE or 0 included). Returns WAIT_OBJECT_0,
// WAIT_TIMEOUT, or WAIT_FAILED when the kernel refuses the wait.
DWORD WaitFutexEvent(uint32_t *word, bool shared, DWORD milliseconds);

struct FutexEvent {
    uint32_t *word;
    bool shared;
};

// Consumes the set of the first event in the list that is set, waiting up to milliseconds for
// one (count is 1 to MAXIMUM_WAIT_OBJECTS). Returns WAIT_OBJECT_0 plus that event's index,
// WAIT_TIMEOUT, or WAIT_FAILED when the kernel refuses the wait. The other events keep their sets.
DWORD WaitFutexEvents(const FutexEvent *events, DWORD count, DWORD milliseconds);
