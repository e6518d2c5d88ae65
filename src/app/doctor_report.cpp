/*
 * Turns measured facts into the report's sentences, without asking the system anything.
 * MixFormatFinding and ListeningFinding each go through their cases in order and return at the
 * first that fits, so the order of the tests decides which cause the user reads. The flag that
 * opens a finding is true for a problem and false for plain information. The small helpers above
 * them join counts, lists and formats into words.
 */
#include "doctor_report.h"

#include "packet_scan.h"
#include "shown_name.h"

namespace {

// Only exactly 1 takes the singular, so zero reads "0 packets".
std::string Plural(int64_t count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "a, b and c", with lastJoin before the last.
std::string SpokenList(const std::vector<std::string> &items, const char *lastJoin) {
    std::string text;
    // The first item is tested before the last, so a single item gets no join. Two items give "a
    // and b", three "a, b and c".
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? lastJoin : ", ") + items[i];
    return text;
}

std::string FormatText(const WAVEFORMATEX &format) {
    // A format that states no channels is worded as stereo.
    const unsigned channels = format.nChannels != 0 ? format.nChannels : 2;
    constexpr WORD kIntegerTag = 1;
    // Any other tag, the extensible one included, adds no word rather than a guess. A float format
    // of 48000 Hz, two channels and 32 bits reads "48000 Hz, 2 channels, 32-bit float".
    const std::string kind = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? " float"
                             : format.wFormatTag == kIntegerTag          ? " integer"
                                                                         : "";
    return std::to_string(format.nSamplesPerSec) + " Hz, " +
           Plural(channels, "channel", "channels") + ", " + std::to_string(format.wBitsPerSample) +
           "-bit" + kind;
}

} // namespace

std::string SpokenRates() {
    std::vector<std::string> rates;
    for (uint32_t rate : UsualFiringRates())
        rates.push_back(std::to_string(rate));
    return SpokenList(rates, " or ");
}

std::string ProcessesText(const std::vector<long> &processes) {
    std::vector<std::string> ids;
    for (long process : processes)
        ids.push_back(std::to_string(process));
    return (processes.size() == 1 ? "process " : "processes ") + SpokenList(ids, " and ");
}

DoctorFinding MixFormatFinding(const WAVEFORMATEX &format, const OutputDetails &details) {
    std::string text = "default output: ";
    if (!details.name.empty())
        text += ShownName(details.name) + ", ";
    text += FormatText(format) + " as a run records it";
    if (!details.deviceFormat.empty())
        text += " (the device itself: " + ShownName(details.deviceFormat) + ")";
    // Sample size is tested before the rate, so a 16-bit output at an unsuitable rate is told
    // about its samples alone. Both problems end in the platform's rate advice.
    if (format.wBitsPerSample != 32)
        return {true, text + ": Thrumlet fires only on 32-bit samples, so it never fires here; " +
                          details.rateAdvice};
    if (!DetectorFiresAt(format.nSamplesPerSec))
        return {true, text + ": Thrumlet fires only at " + SpokenRates() + " Hz, never at " +
                          std::to_string(format.nSamplesPerSec) + " Hz; " + details.rateAdvice};
    // The state is added only when the format suits the detector; in the problem cases above it
    // would distract from the cause.
    if (!details.state.empty())
        text += "; " + details.state;
    return {false, text};
}

// The two capture failures come first, because counts from a broken capture say nothing about what
// was playing. They are problems, while silence or smooth sound is only information.
DoctorFinding ListeningFinding(uint32_t seconds, const ListenCounts &counts) {
    const std::string during = "listening: " + std::to_string(seconds) + " s, ";
    if (counts.endedEarly)
        return {true, "listening: the capture of the default output failed after " +
                          Plural(counts.packets, "packet", "packets") +
                          ", as a run's would: restart the sound server, then try again"};
    if (!counts.ended)
        return {true, "listening: the capture of the default output did not stop when asked; "
                      "a run's Stop would hang the same way: restart the sound server"};
    const std::string packets = Plural(counts.packets, "packet", "packets");
    // Has to precede the test for silence: with no packets both counts are 0 and equal, and the
    // text would speak of "0 packets, all silent".
    if (counts.packets == 0)
        return {false, during + "no packet came: nothing is playing; play something and try "
                                "again"};
    if (counts.silentPackets == counts.packets)
        return {false, during + packets +
                           ", all silent: nothing is playing; play something and try again"};
    if (counts.firedPackets == 0)
        return {false, during + packets +
                           ", none fires: what plays is smooth, and Thrumlet answers noise-like "
                           "sound (hiss, hi-hats); thrumlet-scan FILE shows what a sound does"};
    // For 10 s with 1000 packets, 12 of them firing, and 3 pulses: "listening: 10 s, 1000 packets,
    // 12 fire: a run would have given 3 pulses".
    return {false, during + packets + ", " + std::to_string(counts.firedPackets) +
                       " fire: a run would have given " + Plural(counts.pulses, "pulse", "pulses")};
}
