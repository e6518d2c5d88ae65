#pragma once
// Running out of memory at one chosen allocation of the calling thread. This test executable
// replaces the global allocation functions: while a failure is armed they count the thread's
// allocations and refuse the chosen one (operator new throws std::bad_alloc, the nothrow forms
// return null); every other allocation, and those of other threads, go on as usual.

// Arms a failure of the calling thread's allocation that follows `succeeding` more successful
// ones.
void FailAllocationAfter(int succeeding);
// Disarms the failure; true when it happened.
bool DisarmAllocationFailure();
