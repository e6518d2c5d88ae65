#pragma once
// The lines of thrumlet-doctor's report that every platform words alike: the default output's
// format as a run reads it, the listening and whether a run is active. Names come in as the
// system gave them and go out escaped.

#include <cstdint>
#include <string>
#include <vector>

#include "doctor_finding.h"
#include "doctor_listen.h"
#include "platform/coreaudio.h"

// What a platform knows of its default output beyond the mix format.
struct OutputDetails {
    std::string name;         // empty when unknown
    std::string state;        // words after the format, such as "suspended: ..."; may be empty
    std::string deviceFormat; // the device's own sample format when it differs; may be empty
    std::string rateAdvice;   // how to change the rate on this system
};

// The format a run would see, and a problem when the detector never fires in it.
DoctorFinding MixFormatFinding(const WAVEFORMATEX &format, const OutputDetails &details);

// What listening for seconds found.
DoctorFinding ListeningFinding(uint32_t seconds, const ListenCounts &counts);

// Rates joined as a person says them: "44100, 48000, 96000 or 192000".
std::string SpokenRates();

// "process 123" or "processes 123 and 456".
std::string ProcessesText(const std::vector<long> &processes);
