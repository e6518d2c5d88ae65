#pragma once

#include <string>
#include <vector>

// One line of thrumlet-doctor's report. A problem is something that stands in the way of a pulse;
// the command exits 1 when any finding is one.
struct DoctorFinding {
    bool problem = false;
    std::string
        text; // one line without its newline; names from devices and servers already escaped
};

using DoctorFindings = std::vector<DoctorFinding>;
