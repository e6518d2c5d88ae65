// Forecasts when Thrumlet would rumble for a sound file, without a gamepad or a sound server: the
// file is converted as the output would play it, cut into the capture's packets and scanned by
// the real detector, and the pulses are placed as the pulse worker would give them.

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "packet_scan.h"
#include "picture_file.h"
#include "run_picture.h"
#include "shown_name.h"
#include "signal_envelope.h"
#include "sound_file.h"
#include "tool_options.h"

namespace {

// The limits and defaults are spelled out in this text as literals, and again in the option
// descriptions in ParseOptions. A changed bound or default has to be changed in all these places,
// because nothing derives one from the other.
constexpr char kUsage[] =
    "Usage: thrumlet-scan [--rate HZ] [--channels N] [--quiet] [--picture PNG] FILE\n"
    "\n"
    "Forecasts when Thrumlet would rumble while FILE plays, without a gamepad or\n"
    "a sound server. The file (anything libsndfile reads: WAV, FLAC, Ogg Vorbis,\n"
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
    "  --picture PNG  also draw the whole file into the PNG picture: the first\n"
    "                 channel over time, every packet that fires and every\n"
    "                 pulse the motors run; the output gains a line naming it\n"
    "  --picture-size WxH\n"
    "                 the picture's size in pixels, from 400x200 to 8000x4000\n"
    "                 (default 1600x500)\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "How close the forecast comes: a run takes the packets the sound server hands\n"
    "over, which vary in size, where the scan cuts fixed 5 ms ones from the\n"
    "file's start, and the detector looks across no packet boundary; so a sound\n"
    "on the edge of firing may fire in one and not in the other, and a pulse may\n"
    "come a packet or so earlier or later. On six generated sounds (noise bursts,\n"
    "hi-hat-, sibilant- and speech-like sound, pink noise, a tone), two live runs\n"
    "each through a private PulseAudio server and a virtual gamepad gave 605 of\n"
    "the scan's 634 pulses at their moment, and as many pulses within 5 % for\n"
    "each sound (loud bursts and hi-hats pulse for pulse); through PipeWire's\n"
    "PulseAudio server, 632 of 634.\n"
    "\n"
    "Exits 0 after a scan (with or without pulses), 2 when FILE is missing,\n"
    "unreadable, not a sound file or of a rate outside 1000 to 768000 Hz, when\n"
    "the picture cannot be written, or an argument is wrong; a picture is then\n"
    "neither written nor left half-written.\n";

// ParseOptions checks --rate and --channels against these three limits, both ends included. They
// bound the output's format only; the file's own rate is judged while it is read.
constexpr uint32_t kLowestRate = 8000;
constexpr uint32_t kHighestRate = 768000;
constexpr long kMostChannels = 32;

// What the command line asks for. The defaults stand for options not given, and an option given
// twice keeps its last value, since each take function simply overwrites the field.
struct Options {
    uint32_t rate = 48000;
    int32_t channels = 2;
    bool quiet = false;
    std::string path;
    std::string picture; // empty: none
    int pictureWidth = kDefaultPictureWidth;
    int pictureHeight = kDefaultPictureHeight;
    // Tells a size that was asked for from the default one, so that --picture-size without
    // --picture can be refused even when it names the default size.
    bool pictureSized = false;
};

// For what goes wrong once the arguments are read. The status is the same 2 that WrongUsage gives,
// but the message carries no hint at --help.
int Fail(const std::string &message) {
    std::fprintf(stderr, "thrumlet-scan: %s\n", message.c_str());
    return 2;
}

// WIDTHxHEIGHT within the picture's bounds.
bool ParsePictureSize(const std::string &text, Options &options) {
    // The first x splits the text, so "800x300" gives "800" and "300". A second x stays in the
    // height part and fails there as a non-digit, and a missing number leaves an empty part, which
    // WholeNumberIn refuses too.
    const size_t cross = text.find('x');
    if (cross == std::string::npos)
        return false;
    const std::optional<long> width =
        WholeNumberIn(text.substr(0, cross), kLeastPictureWidth, kMostPictureWidth);
    const std::optional<long> height =
        WholeNumberIn(text.substr(cross + 1), kLeastPictureHeight, kMostPictureHeight);
    if (!width || !height)
        return false;
    // Written only after both halves have passed, so a refused size leaves the options as they
    // were.
    options.pictureWidth = int(*width);
    options.pictureHeight = int(*height);
    options.pictureSized = true;
    return true;
}

// Nothing when the options are read, otherwise the exit status (after --help or a complaint).
std::optional<int> ParseOptions(int argc, char **argv, Options &options) {
    // The take functions write straight into options through references, while ReadToolArguments
    // walks argv. The command is used only inside this function, so those references cannot
    // outlive what they refer to.
    const ToolCommand command{
        "thrumlet-scan",
        kUsage,
        {
            {"rate", 0, "a whole number of hertz from 8000 to 768000",
             [&](const std::string &value) {
                 const std::optional<long> rate = WholeNumberIn(value, kLowestRate, kHighestRate);
                 // An unfit value such as 7999 stores 0 here, but the false returned next makes
                 // ReadToolArguments give a status and main exit, so the 0 is never used as a
                 // rate. The channel count below works the same way.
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
            {"picture", 0, "a file name for the PNG picture",
             [&](const std::string &value) {
                 // An empty name is refused because an empty picture field means that no picture
                 // is wanted; "--picture=" would otherwise be ignored without a word.
                 options.picture = value;
                 return !value.empty();
             }},
            {"picture-size", 0, "WIDTHxHEIGHT from 400x200 to 8000x4000",
             [&](const std::string &value) { return ParsePictureSize(value, options); }},
        },
        1,
    };
    std::vector<std::string> files;
    // The test is whether a status is present, not whether it is nonzero: --help gives 0, which
    // must still end the program here.
    if (std::optional<int> status = ReadToolArguments(command, argc, argv, files))
        return status;
    if (files.empty())
        return WrongUsage(command, "no file given");
    // Checked after all arguments are read, so the two options may come in either order.
    if (options.pictureSized && options.picture.empty())
        return WrongUsage(command, "--picture-size needs --picture");
    // The command allows one operand at most and the empty case has returned above, so there is
    // exactly one.
    options.path = files.front();
    return std::nullopt;
}

// The frames must be counted at the rate passed in: 240 frames are 0.005 s at 48000 Hz. The
// conversion to double comes first, so the division keeps its fraction.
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

// Pulse times are counted in frames of the scanned output, so they are divided by the scan's rate
// and not the file's. A start at frame 24000 prints as 0.500 s at 48000 Hz.
void PrintPulses(const PacketScan &scan) {
    const uint32_t rate = scan.rate;
    int number = 0;
    for (const ScheduledPulse &pulse : scan.schedule.pulses) {
        std::printf("pulse %d at %.3f s\n", ++number, Seconds(pulse.start, rate));
    }
}

// The share of the time the motors run, counted while the sound plays; a last pulse may run on
// after it.
double MotorsRunningPercent(const PacketScan &scan) {
    // With 200 packets of 240 frames, 48000 frames are scanned. A pulse from 45600 to 50400 then
    // counts only up to 48000, which is 2400 frames or 5.0 %. The lengths are simply added, so the
    // result relies on pulses that do not overlap.
    const int64_t scanned = scan.packets * scan.packetFrames;
    int64_t motorFrames = 0;
    for (const ScheduledPulse &pulse : scan.schedule.pulses)
        if (pulse.start < scanned)
            motorFrames += std::min(pulse.end, scanned) - pulse.start;
    // A sound too short to give a packet has no length to divide by and counts as 0 %.
    return scanned > 0 ? 100.0 * double(motorFrames) / double(scanned) : 0.0;
}

void PrintSummary(const PacketScan &scan) {
    const std::vector<ScheduledPulse> &pulses = scan.schedule.pulses;
    // The length is that of the scanned packets, the same base as the motors' share. Three pulses
    // in 10 s give 18.0 per minute, and a scan without packets prints 0.0 instead of dividing by
    // zero.
    const double seconds = Seconds(scan.packets * scan.packetFrames, scan.rate);
    std::printf("pulses: %zu\n", pulses.size());
    std::printf("pulses per minute: %.1f\n", seconds > 0 ? pulses.size() * 60.0 / seconds : 0.0);
    std::printf("motors running: %.1f %% of the time\n", MotorsRunningPercent(scan));
    if (!pulses.empty())
        std::printf("first pulse: %.3f s\n", Seconds(pulses.front().start, scan.rate));
    std::printf("packets that fire: %" PRId64 " of %" PRId64 "\n", scan.firedPackets, scan.packets);
}

// Takes a printf pattern for exactly one double, because std::to_string would print six decimals.
// A result longer than 63 characters would be cut off.
std::string Formatted(const char *format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The picture's title is the file's name (path empty: standard input) and its summary says what
// the summary lines say.
ScanPicture PictureOf(const PacketScan &scan, const SignalEnvelope &envelope,
                      const std::string &path) {
    const std::vector<ScheduledPulse> &pulses = scan.schedule.pulses;
    ScanPicture picture;
    // Only the last part of the path becomes the title, so "music/rain.wav" is shown as
    // "rain.wav".
    const size_t slash = path.find_last_of('/');
    picture.title = path.empty()
                        ? "standard input"
                        : ShownName(slash == std::string::npos ? path : path.substr(slash + 1));
    picture.summary =
        std::to_string(pulses.size()) + (pulses.size() == 1 ? " pulse" : " pulses") +
        ", motors running " + Formatted("%.1f", MotorsRunningPercent(scan)) +
        " % of the time, first pulse " +
        (pulses.empty() ? std::string("none")
                        : Formatted("%.3f s", Seconds(pulses.front().start, scan.rate))) +
        ", " + std::to_string(scan.firedPackets) + " of " + std::to_string(scan.packets) +
        " packets fire";
    // The panel is given the envelope's address, so the envelope has to live until the picture is
    // drawn. In main it does, as a local declared before the drawing.
    picture.panel.envelope = &envelope;
    picture.panel.rate = scan.rate;
    picture.panel.pulses = pulses;
    // The span is worked out from the pulses as well as the scanned length, since the last pulse
    // may end after the last packet.
    picture.panel.spanFrames = PanelSpan(scan.packets * scan.packetFrames, pulses);
    picture.panel.marksName = "fired";
    return picture;
}

// Whether two paths name one file: a picture must never replace the sound it shows.
bool SameFile(const std::string &a, const std::string &b) {
    struct stat first, second;
    // Comparing device and inode also catches links and different spellings of one path. A picture
    // that does not exist yet fails its stat and so counts as a different file, which is the usual
    // case.
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

// Everything that can be refused early, arguments and picture target, is settled before any sound
// is read. The sound then streams through the sink into envelope and detector, and the forecast is
// printed only after the whole input was read.
int main(int argc, char **argv) {
    Options options;
    if (std::optional<int> status = ParseOptions(argc, argv, options))
        return *status;

    std::string error;
    PictureTarget target;
    const bool drawing = !options.picture.empty();
    if (drawing) {
        // The comparison comes before the target is opened, so a picture naming the sound file is
        // refused while that file is untouched. "-" is left out because it means standard input
        // and not a path.
        if (options.path != "-" && SameFile(options.picture, options.path))
            return Fail(ShownName(options.picture) + ": is the sound file itself");
        if (!OpenPictureTarget(options.picture, target, error))
            return Fail(ShownName(options.picture) + ": " + error);
    }

    PacketScan scan;
    if (!BeginPacketScan(scan, options.rate, options.channels))
        return Fail("cannot set up the detector");
    // The layout must be asked with the same size that DrawScanPicture gets below, so that the
    // envelope matches the plot's width. Without --picture the envelope is made but stays unused.
    SignalEnvelope envelope = MakeSignalEnvelope(
        ScanPictureLayout(options.pictureWidth, options.pictureHeight).plotWidth);
    // The callback holds a reference to envelope, so frames may be scanned only while that local
    // exists.
    if (drawing)
        scan.fired = [&](int64_t start, int64_t end) { MarkFrames(envelope, start, end); };
    SoundFileInfo info;
    // Frames are gathered before they are scanned, so the envelope already has a packet's signal
    // when the detector reports that it fired and MarkFrames marks it.
    const ConvertedFrames sink = [&](const float *frames, size_t count) {
        if (drawing)
            GatherFrames(envelope, frames, count, options.channels);
        ScanFrames(scan, frames, count);
    };
    // "-" is standard input, as for cat; a file of that name is ./-.
    const bool fromInput = options.path == "-";
    const bool read =
        fromInput ? ReadStandardInput(options.rate, options.channels, sink, info, error)
                  : ReadSoundFile(options.path, options.rate, options.channels, sink, info, error);
    // Ends the scan after a failed read as well, but its results are used only when the read
    // succeeded.
    EndPacketScan(scan);
    const std::string shown = fromInput ? "standard input" : ShownName(options.path);
    if (!read) {
        // Reached without --picture too, so AbandonPicture has to accept a target that was never
        // opened.
        AbandonPicture(target);
        return Fail(shown + ": " + error);
    }

    // These are the file's own rate, channels and length; the next line gives the format it was
    // scanned in. The two differ whenever the file had to be converted.
    std::printf("%s: %s, %u Hz, %d channel%s, %.3f s\n", shown.c_str(), info.format.c_str(),
                info.rate, info.channels, info.channels == 1 ? "" : "s",
                Seconds(info.frames, info.rate));
    std::printf(
        "scanned as %u Hz, %d channel%s, 32-bit float: %" PRId64 " packets of %" PRId64 " frames\n",
        scan.rate, scan.channels, scan.channels == 1 ? "" : "s", scan.packets, scan.packetFrames);
    // Only a note: the summary still follows and the status stays 0, so a scan at such a rate is
    // not mistaken for a sound without noise.
    if (!DetectorFiresAt(scan.rate))
        std::printf("note: the detector never fires at %u Hz; it answers only at %s Hz\n",
                    scan.rate, FiringRates().c_str());
    if (!options.quiet)
        PrintPulses(scan);
    PrintSummary(scan);
    if (drawing) {
        // Sends the forecast out before the drawing, so that it is not held back meanwhile and
        // comes ahead of a complaint on stderr if the picture fails.
        std::fflush(stdout);
        const Raster raster =
            DrawScanPicture(PictureOf(scan, envelope, fromInput ? "" : options.path),
                            options.pictureWidth, options.pictureHeight);
        // A failure here gives status 2 although the forecast is already printed. The line naming
        // the picture appears only once it is committed.
        if (!CommitPicture(target, EncodePng(raster), error))
            return Fail(ShownName(options.picture) + ": " + error);
        std::printf("picture: %s\n", ShownName(options.picture).c_str());
    }
    return 0;
}
