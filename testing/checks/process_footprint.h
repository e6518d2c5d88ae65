#pragma once
// Threads and open descriptors of this process: what a run could leave behind.

#include <cstddef>
#include <ostream>

struct ProcessFootprint {
    size_t threads;
    size_t descriptors;
    bool operator==(const ProcessFootprint &) const = default;
};
ProcessFootprint CurrentFootprint();
// The footprint a process returns to once its runs are over: taken after the controller service
// has set itself up and after a first thread has come and gone (a race detector starts a helper
// thread of its own with the first).
ProcessFootprint BaselineFootprint();
void PrintTo(const ProcessFootprint &footprint, std::ostream *out);
