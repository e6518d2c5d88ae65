// thrumlet-scan as a user runs it: files written by libsndfile in every format it reads, the
// conversion to the output's rate and channels, and one clear line for input it cannot take.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "scan_tool_fixture.h"
#include "sound_file.h"

namespace {

using namespace scan_tool;

// Writes sound files into a scratch folder, runs thrumlet-scan on them as a child process and
// judges it by exit status, stdout lines and stderr. Write makes the input, PathOf gives its full
// path, and RunScan returns a ScanRun whose summary rows are looked up with Value and whose whole
// lines are looked up with Has. Two tables drive the parameterized suites, one row per format and
// one per refused input, while the plain tests place a jump at a known frame and work out the
// packet it must fire in. One suite skips the process and compares ReadSoundFile with
// ReadSoundBytes directly.
struct FormatCase {
    const char *name;
    const char *file;
    int format;
    int rate;
    int channels;
};

// Cases are named in test listings by their name alone.
void PrintTo(const FormatCase &c, std::ostream *out) {
    *out << c.name;
}

// Joins the scanner fixture with a table row, so each TEST_P below runs once for every format
// listed in the instantiation.
class EveryFormat : public ThrumletScan, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(EveryFormat, NoiseRumblesAndSilenceDoesNot) {
    const FormatCase &c = GetParam();
    // This first write also probes the format: a libsndfile built without a codec makes the row
    // skip rather than fail.
    if (!Write(std::string("noise.") + c.file, c.format, Noise(c.rate, c.channels, 1.0, 0.1f)))
        GTEST_SKIP() << "this libsndfile writes no " << c.name;
    // The same format was written a moment ago, so a failure here is a real error and not a
    // missing codec.
    ASSERT_TRUE(
        Write(std::string("silence.") + c.file, c.format, Silence(c.rate, c.channels, 1.0)));

    const ScanRun noise = RunScan({PathOf(std::string("noise.") + c.file)});
    ASSERT_EQ(noise.status, 0) << noise.Output();
    ASSERT_FALSE(noise.lines.empty());
    // For the 16-bit WAV row this is "44100 Hz, 1 channel, ". The closing comma keeps the singular
    // from being met by "1 channels".
    const std::string stated = std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) +
                               (c.channels == 1 ? " channel, " : " channels, ");
    EXPECT_NE(noise.lines[0].find(stated), std::string::npos) << noise.lines[0];
    // rfind from position 0 can match only at the start, so this is a prefix test. No options were
    // given, so 48000 Hz stereo is expected whatever rate and channels the file has.
    EXPECT_EQ(noise.lines[1].rfind("scanned as 48000 Hz, 2 channels, 32-bit float: ", 0), 0u)
        << noise.lines[1];
    // stod stops at the unit, reading "0.015 s" as 0.015. Bounds stand here instead of exact
    // values because lossy codecs and rate conversion change the samples.
    EXPECT_LT(std::stod(noise.Value("first pulse")), 0.1) << noise.Output();
    EXPECT_GT(std::stoi(noise.Value("pulses")), 5) << noise.Output();

    // Silence is a successful scan with status 0 and a count of zero, not an error.
    const ScanRun silence = RunScan({PathOf(std::string("silence.") + c.file)});
    ASSERT_EQ(silence.status, 0) << silence.Output();
    EXPECT_EQ(silence.Value("pulses"), "0") << silence.Output();
    EXPECT_EQ(silence.Value("motors running"), "0.0 % of the time");
}

// What a read gave: its answer, what the file held and every converted sample.
struct Read {
    bool ok = false;
    std::string error;
    SoundFileInfo info;
    // Interleaved, two floats to a frame, because both reads ask for two channels.
    std::vector<float> samples;
};

// The fuzzing run reads sound files from memory: it must meet what a file on disk meets, whole
// and cut short.
TEST_P(EveryFormat, BytesInMemoryReadAsTheFileDoes) {
    const FormatCase &c = GetParam();
    if (!Write(std::string("noise.") + c.file, c.format, Noise(c.rate, c.channels, 0.5, 0.1f)))
        GTEST_SKIP() << "this libsndfile writes no " << c.name;
    std::ifstream in(PathOf(std::string("noise.") + c.file), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<char> whole((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // More than 64 bytes makes the 40-byte prefix below a true cut of the file.
    ASSERT_GT(whole.size(), 64u);

    // The whole file, its first half, and a start so short that a WAV has not reached its samples
    // yet.
    for (size_t size : {whole.size(), whole.size() / 2, size_t(40)}) {
        SCOPED_TRACE(size);
        // The length in the name gives each cut its own file, and the format's extension stays
        // last.
        const std::string path = PathOf("cut." + std::to_string(size) + "." + c.file);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before ReadSoundFile opens it.
        std::ofstream(path, std::ios::binary).write(whole.data(), std::streamsize(size));
        Read file, memory;
        // Builds a sink that appends each block to one Read, so the block sizes do not matter. The
        // count is in frames: 480 frames add 960 floats. The sink holds a reference, so the Read
        // must outlive the call.
        auto into = [](Read &read) {
            return [&read](const float *frames, size_t count) {
                read.samples.insert(read.samples.end(), frames, frames + count * 2);
            };
        };
        file.ok = ReadSoundFile(path, 48000, 2, into(file), file.info, file.error);
        memory.ok =
            ReadSoundBytes(whole.data(), size, 48000, 2, into(memory), memory.info, memory.error);
        // For the cut lengths the test does not say whether reading succeeds, only that both ways
        // agree, down to the error text and each sample.
        EXPECT_EQ(memory.ok, file.ok) << memory.error << " / " << file.error;
        EXPECT_EQ(memory.error, file.error);
        EXPECT_EQ(memory.info.frames, file.info.frames);
        EXPECT_EQ(memory.info.format, file.info.format);
        EXPECT_EQ(memory.samples, file.samples);
        if (size == whole.size()) {
            EXPECT_TRUE(memory.ok) << memory.error;
            // 24000 floats are 12000 stereo frames, 0.25 s at 48 kHz. That is half of the 0.5 s
            // written, which leaves room for what codecs and conversion add or drop.
            EXPECT_GT(memory.samples.size(), 2u * 48000 / 4);
        }
    }
}

// The rows mix mono and stereo, and rates that equal the 48000 Hz output with rates that need
// conversion. The lambda turns each name into part of the test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    ThrumletScan, EveryFormat,
    ::testing::Values(FormatCase{"WavFloat", "wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2},
                      FormatCase{"Wav16Bit", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1},
                      FormatCase{"Flac", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 2},
                      FormatCase{"OggVorbis", "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2},
                      FormatCase{"Opus", "opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1},
                      FormatCase{"Mp3", "mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100,
                                 2}),
    [](const ::testing::TestParamInfo<FormatCase> &info) { return info.param.name; });

TEST_F(ThrumletScan, PlacesEachPulseAndSumsThemUp) {
    // The jump lies in the third 5 ms packet: its pulse comes as that packet is complete.
    ASSERT_TRUE(Write("jump.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                      HumWithJump(48000, 2, 0, 3.0, 2 * 240 + 8)));
    const ScanRun run = RunScan({PathOf("jump.wav")});
    ASSERT_EQ(run.status, 0) << run.Output();
    // A packet is 240 frames at 48 kHz. The jump at frame 488 falls in frames 480 to 719, and that
    // packet is complete after 720 frames, which is 0.015 s.
    EXPECT_TRUE(run.Has("pulse 1 at 0.015 s")) << run.Output();
    EXPECT_EQ(run.Value("pulses"), "1");
    // One pulse in 3 s makes 20 a minute; 3.3 % of 3 s is about 0.1 s of running; 3 s of 5 ms
    // packets are 600.
    EXPECT_EQ(run.Value("pulses per minute"), "20.0");
    EXPECT_EQ(run.Value("motors running"), "3.3 % of the time");
    EXPECT_EQ(run.Value("first pulse"), "0.015 s");
    EXPECT_EQ(run.Value("packets that fire"), "1 of 600");

    // The quiet run drops the line for each pulse but keeps the summary.
    const ScanRun quiet = RunScan({"--quiet", PathOf("jump.wav")});
    ASSERT_EQ(quiet.status, 0) << quiet.Output();
    EXPECT_FALSE(quiet.Has("pulse 1 at 0.015 s")) << quiet.Output();
    EXPECT_EQ(quiet.Value("pulses"), "1");
}

TEST_F(ThrumletScan, ScansAtTheOutputsRateAndChannels) {
    ASSERT_TRUE(Write("mono44.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                      HumWithJump(44100, 1, 0, 1.0, 4 * 220 + 8)));
    const ScanRun asIs = RunScan({"--rate", "44100", "--channels", "1", PathOf("mono44.wav")});
    ASSERT_EQ(asIs.status, 0) << asIs.Output();
    // 5 ms at 44100 Hz is 220.5 frames, cut to 220. 200 packets cover 44000 frames, and the last
    // 100 make a short 201st. The jump at frame 888 is in the fifth packet, complete at frame
    // 1100, or 0.025 s.
    EXPECT_TRUE(asIs.Has("scanned as 44100 Hz, 1 channel, 32-bit float: 201 packets of 220 "
                         "frames"))
        << asIs.Output();
    EXPECT_TRUE(asIs.Has("pulse 1 at 0.025 s")) << asIs.Output();

    // Converted to 48 kHz the file lasts as long; the same number of seconds, other packets.
    const ScanRun converted = RunScan({PathOf("mono44.wav")});
    ASSERT_EQ(converted.status, 0) << converted.Output();
    EXPECT_TRUE(converted.Has("scanned as 48000 Hz, 2 channels, 32-bit float: 200 packets of "
                              "240 frames"))
        << converted.Output();

    // 32000 Hz is a rate the option accepts but the detector does not answer at. The scan still
    // succeeds, and the note tells its zero from that of a quiet file.
    const ScanRun noThreshold = RunScan({"--rate", "32000", PathOf("mono44.wav")});
    ASSERT_EQ(noThreshold.status, 0) << noThreshold.Output();
    EXPECT_TRUE(noThreshold.Has("note: the detector never fires at 32000 Hz; it answers only at "
                                "44100, 48000, 96000, 192000 Hz"))
        << noThreshold.Output();
    EXPECT_EQ(noThreshold.Value("pulses"), "0");
}

TEST_F(ThrumletScan, MonoGoesToEveryChannelAndAMonoOutputHearsThemAll) {
    // A mono file played in stereo keeps its jump on the first channel.
    ASSERT_TRUE(Write("mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                      HumWithJump(48000, 1, 0, 0.5, 2 * 240 + 8)));
    EXPECT_EQ(RunScan({PathOf("mono.wav")}).Value("pulses"), "1");

    // A jump on the second channel alone: unseen in stereo, seen through a mono output, where
    // the average of both channels halves it without changing its shape.
    ASSERT_TRUE(Write("right.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                      HumWithJump(48000, 2, 1, 0.5, 2 * 240 + 8)));
    EXPECT_EQ(RunScan({PathOf("right.wav")}).Value("pulses"), "0");
    const ScanRun mono = RunScan({"--channels", "1", PathOf("right.wav")});
    EXPECT_EQ(mono.Value("pulses"), "1") << mono.Output();
    EXPECT_TRUE(mono.Has("pulse 1 at 0.015 s")) << mono.Output();

    // The same full-scale jump on both channels stays full scale through a mono output; a sum
    // would reach 2.0, which the detector passes over.
    Sound both = HumWithJump(48000, 2, 0, 0.5, 2 * 240 + 8);
    // Samples are interleaved, so a step of 2 visits the first channel of each frame and copies it
    // to the second.
    for (size_t i = 0; i < both.samples.size(); i += 2)
        both.samples[i + 1] = both.samples[i];
    ASSERT_TRUE(Write("both.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, both));
    EXPECT_EQ(RunScan({"--channels", "1", PathOf("both.wav")}).Value("pulses"), "1");

    // Four channels to two: the third is folded into the first.
    ASSERT_TRUE(Write("quad.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                      HumWithJump(48000, 4, 2, 0.5, 2 * 240 + 8)));
    // Had the third channel been dropped or sent to the second output channel, the count would be
    // 0, as for right.wav in stereo.
    EXPECT_EQ(RunScan({PathOf("quad.wav")}).Value("pulses"), "1");
}

// A valid header with zero frames is a success, unlike the zero-byte file refused further down.
// The summary must still print with no packets to divide by.
TEST_F(ThrumletScan, AnEmptySoundFileHasNoPulses) {
    ASSERT_TRUE(Write("empty.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, Silence(48000, 2, 0)));
    const ScanRun run = RunScan({PathOf("empty.wav")});
    ASSERT_EQ(run.status, 0) << run.Output();
    EXPECT_EQ(run.Value("pulses"), "0");
    EXPECT_EQ(run.Value("packets that fire"), "0 of 0");
}

TEST_F(ThrumletScan, HelpSaysWhatItDoes) {
    const ScanRun run = RunScan({"--help"});
    ASSERT_EQ(run.status, 0);
    ASSERT_FALSE(run.lines.empty());
    // The same text stands as kScanUsage in tool_arguments_test.cpp, so a new option changes both.
    EXPECT_EQ(run.lines[0],
              "Usage: thrumlet-scan [--rate HZ] [--channels N] [--quiet] [--picture PNG] FILE");
    EXPECT_TRUE(run.errors.empty());
}

struct BadInput {
    const char *name;
    std::vector<std::string> arguments; // "@name" stands for a file of that name in the scratch
    const char *complaint;              // a part of the one line on stderr
};

void PrintTo(const BadInput &c, std::ostream *out) {
    *out << c.name;
}

class RefusesBadInput : public ThrumletScan, public ::testing::WithParamInterface<BadInput> {};

TEST_P(RefusesBadInput, WithOneLineAndStatus2) {
    // Every row gets all of these inputs, whichever it uses. The name nothing-here.wav is
    // deliberately not among them.
    std::ofstream(PathOf("notes.txt")) << "These are not the sounds you are looking for.\n";
    std::ofstream(PathOf("zero-bytes.wav"));
    // The length is given because the literal holds zero bytes; without it the string would end
    // after five characters. The result starts like a WAV but has no proper chunk after "WAVE".
    std::ofstream(PathOf("garbage.wav"), std::ios::binary)
        << std::string("RIFF\x10\0\0\0WAVEjunk", 16);
    std::filesystem::create_directory(PathOf("folder.wav"));
    std::vector<std::string> arguments;
    // "@notes.txt" becomes the full path in the scratch folder, while "--loud" passes unchanged.
    for (const std::string &argument : GetParam().arguments)
        arguments.push_back(argument[0] == '@' ? PathOf(argument.substr(1)) : argument);

    const ScanRun run = RunScan(arguments);
    EXPECT_EQ(run.status, 2) << run.Output();
    EXPECT_TRUE(run.lines.empty()) << run.Output();
    EXPECT_EQ(run.errors.rfind("thrumlet-scan: ", 0), 0u) << run.errors;
    // One newline in all, which is also the last character, means exactly one complete line.
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_EQ(run.errors.back(), '\n');
    EXPECT_NE(run.errors.find(GetParam().complaint), std::string::npos) << run.errors;
}

// Rows with a bad option name notes.txt, no sound file either, yet expect the complaint about the
// option: arguments are judged before the file is. The TwoFiles text stops at the opening quote
// because the path after it is known only at run time.
INSTANTIATE_TEST_SUITE_P(
    ThrumletScan, RefusesBadInput,
    ::testing::Values(
        BadInput{"MissingFile", {"@nothing-here.wav"}, "No such file or directory"},
        BadInput{"Directory", {"@folder.wav"}, "is a directory"},
        BadInput{"TextFile", {"@notes.txt"}, "not a sound file that libsndfile can read"},
        BadInput{"ZeroBytes", {"@zero-bytes.wav"}, "not a sound file that libsndfile can read"},
        BadInput{"BrokenHeader", {"@garbage.wav"}, "not a sound file that libsndfile can read"},
        BadInput{"NoFile", {}, "no file given"},
        BadInput{"TwoFiles", {"@notes.txt", "@zero-bytes.wav"}, "unexpected argument '"},
        BadInput{"UnknownOption", {"--loud", "@notes.txt"}, "unknown option '--loud'"},
        BadInput{"UnknownOptionWithAnEscape",
                 {"--\033[2J", "@notes.txt"},
                 "unknown option $'--\\e[2J' (try --help)"},
        BadInput{"RateNotANumber", {"--rate", "fast", "@notes.txt"}, "--rate takes"},
        BadInput{"RateTooLow", {"--rate", "100", "@notes.txt"}, "--rate takes"},
        BadInput{"RateMissing", {"@notes.txt", "--rate"}, "option '--rate' needs a value"},
        BadInput{"NoChannels", {"--channels", "0", "@notes.txt"}, "--channels takes"}),
    [](const ::testing::TestParamInfo<BadInput> &info) { return info.param.name; });

TEST_F(ThrumletScan, RefusesAFileItMayNotRead) {
    ASSERT_TRUE(Write("private.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, Noise(48000, 2, 0.1, 0.1f)));
    ASSERT_EQ(chmod(PathOf("private.wav").c_str(), 0), 0);
    // Root reads any file, so as root the tool runs as nobody, with the way to the file open.
    std::optional<uid_t> asUser;
    // Any other user is already stopped by mode 0, so asUser stays empty and the tool runs as the
    // caller.
    if (geteuid() == 0) {
        asUser = 65534;
        // Other users may now pass through the scratch folder, so the refusal comes from the
        // file's own mode and not from the folder's.
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    }
    const ScanRun run = RunScan({PathOf("private.wav")}, asUser);
    EXPECT_EQ(run.status, 2) << run.Output();
    EXPECT_EQ(run.errors, "thrumlet-scan: " + PathOf("private.wav") + ": Permission denied\n");
}

} // namespace
