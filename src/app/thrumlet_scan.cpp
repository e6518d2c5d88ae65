// Shows when Thrumlet would rumble for a sound file, without a gamepad or a sound server: the
// file is converted as the output would play it, cut into the capture's packets and scanned by
// the real detector, and the pulses are placed as the pulse worker would give them.

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "packet_scan.h"
#include "shown_name.h"
#include "sound_file.h"
#include "tool_options.h"

namespace {

constexpr char kUsage[] =
    "Usage: thrumlet-scan [--rate HZ] [--channels N] [--quiet] FILE\n"
    "\n"
    "Shows when Thrumlet would rumble while FILE plays, without a gamepad or a\n"
    "sound server. The file (anything libsndfile reads: WAV, FLAC, Ogg Vorbis,\n"
    "Opus, MP3, ..., at 1000 to 768000 Hz) is converted as the output device\n"
    "would play it: 32-bit float at the output's rate and channel count. It is\n"
    "cut into Thrumlet's 5 ms capture packets and each packet goes through\n"
    "Thrumlet's own detector; a packet that fires starts a 100 ms pulse when it\n"
    "is complete, and packets that fire during a pulse give one further pulse\n"
    "right after it.\n"
    "\n"
    "FILE may be - for standard input, or a pipe such as /dev/stdin: it is read\n"
    "to its end (FLAC and CAF cannot come through a pipe). Like cat, it waits at\n"
    "a named pipe until a program writes to it.\n"
    "\n"
    "The detector reads only the first channel, and answers the sign of the\n"
    "signal flickering between nearly equal values: noise-like sound (hiss, a\n"
    "recording's noise floor, hi-hat- and sibilant-like noise) at any loudness.\n"
    "Smooth sound such as bass and low or middle tones does not set it off.\n"
    "\n"
    "Options:\n"
    "  --rate HZ      the output's sample rate, 8000 to 768000 (default 48000)\n"
    "  --channels N   the output's channel count (default 2); the file's channels\n"
    "                 are matched in order, repeated when it has fewer and\n"
    "                 folded in and averaged when it has more\n"
    "  --quiet        print the summary only, not every pulse\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "Exits 0 after a scan (with or without pulses), 2 when FILE is missing,\n"
    "unreadable, not a sound file or of a rate outside 1000 to 768000 Hz, or an\n"
    "argument is wrong.\n";

constexpr uint32_t kLowestRate = 8000;
constexpr uint32_t kHighestRate = 768000;
constexpr long kMostChannels = 32;

struct Options {
    uint32_t rate = 48000;
    int32_t channels = 2;
    bool quiet = false;
    std::string path;
};

int Fail(const std::string &message) {
    std::fprintf(stderr, "thrumlet-scan: %s\n", message.c_str());
    return 2;
}

// Nothing when the options are read, otherwise the exit status (after --help or a complaint).
std::optional<int> ParseOptions(int argc, char **argv, Options &options) {
    const ToolCommand command{
        "thrumlet-scan",
        kUsage,
        {
            {"rate", 0, "a whole number of hertz from 8000 to 768000",
             [&](const std::string &value) {
                 const std::optional<long> rate = WholeNumberIn(value, kLowestRate, kHighestRate);
                 options.rate = uint32_t(rate.value_or(0));
                 return rate.has_value();
             }},
            {"channels", 0, "a whole number from 1 to 32",
             [&](const std::string &value) {
                 const std::optional<long> channels = WholeNumberIn(value, 1, kMostChannels);
                 options.channels = int32_t(channels.value_or(0));
                 return channels.has_value();
             }},
            {"quiet", 'q', nullptr, [&](const std::string &) { return options.quiet = true; }},
        },
        1,
    };
    std::vector<std::string> files;
    if (std::optional<int> status = ReadToolArguments(command, argc, argv, files))
        return status;
    if (files.empty())
        return WrongUsage(command, "no file given");
    options.path = files.front();
    return std::nullopt;
}

double Seconds(int64_t frames, uint32_t rate) {
    return double(frames) / rate;
}

// The rates among the usual ones at which the detector can fire at all.
std::string FiringRates() {
    std::string rates;
    for (uint32_t rate : UsualFiringRates())
        rates += (rates.empty() ? "" : ", ") + std::to_string(rate);
    return rates;
}

void PrintPulses(const PacketScan &scan) {
    const uint32_t rate = scan.rate;
    int number = 0;
    for (const ScheduledPulse &pulse : scan.schedule.pulses) {
        std::printf("pulse %d at %.3f s\n", ++number, Seconds(pulse.start, rate));
    }
}

void PrintSummary(const PacketScan &scan) {
    const std::vector<ScheduledPulse> &pulses = scan.schedule.pulses;
    const int64_t scanned = scan.packets * scan.packetFrames;
    // Motor time is counted while the sound plays; a last pulse may run on after it.
    int64_t motorFrames = 0;
    for (const ScheduledPulse &pulse : pulses)
        if (pulse.start < scanned)
            motorFrames += std::min(pulse.end, scanned) - pulse.start;
    const double seconds = Seconds(scanned, scan.rate);
    std::printf("pulses: %zu\n", pulses.size());
    std::printf("pulses per minute: %.1f\n", seconds > 0 ? pulses.size() * 60.0 / seconds : 0.0);
    std::printf("motors running: %.1f %% of the time\n",
                scanned > 0 ? 100.0 * double(motorFrames) / double(scanned) : 0.0);
    if (!pulses.empty())
        std::printf("first pulse: %.3f s\n", Seconds(pulses.front().start, scan.rate));
    std::printf("packets that fire: %" PRId64 " of %" PRId64 "\n", scan.firedPackets, scan.packets);
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (std::optional<int> status = ParseOptions(argc, argv, options))
        return *status;

    PacketScan scan;
    if (!BeginPacketScan(scan, options.rate, options.channels))
        return Fail("cannot set up the detector");
    SoundFileInfo info;
    std::string error;
    const ConvertedFrames sink = [&](const float *frames, size_t count) {
        ScanFrames(scan, frames, count);
    };
    // "-" is standard input, as for cat; a file of that name is ./-.
    const bool fromInput = options.path == "-";
    const bool read =
        fromInput ? ReadStandardInput(options.rate, options.channels, sink, info, error)
                  : ReadSoundFile(options.path, options.rate, options.channels, sink, info, error);
    EndPacketScan(scan);
    const std::string shown = fromInput ? "standard input" : ShownName(options.path);
    if (!read)
        return Fail(shown + ": " + error);

    std::printf("%s: %s, %u Hz, %d channel%s, %.3f s\n", shown.c_str(), info.format.c_str(),
                info.rate, info.channels, info.channels == 1 ? "" : "s",
                Seconds(info.frames, info.rate));
    std::printf(
        "scanned as %u Hz, %d channel%s, 32-bit float: %" PRId64 " packets of %" PRId64 " frames\n",
        scan.rate, scan.channels, scan.channels == 1 ? "" : "s", scan.packets, scan.packetFrames);
    if (!DetectorFiresAt(scan.rate))
        std::printf("note: the detector never fires at %u Hz; it answers only at %s Hz\n",
                    scan.rate, FiringRates().c_str());
    if (!options.quiet)
        PrintPulses(scan);
    PrintSummary(scan);
    return 0;
}
