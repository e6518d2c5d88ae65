// thrumlet-scan on what a user's machine holds: sound files from old low-rate recordings to the
// highest studio rate and past it, many channels, pipes and named pipes, and names that a
// terminal would act on. A file is either converted right, its packets as many as its length
// gives, or refused with one line and status 2; never a crash or a count silently wrong.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "scan_tool_fixture.h"
#include "shown_name.h"
#include "sound_file.h"

namespace {

using namespace scan_tool;

constexpr int kPcm16Wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// "scanned as R Hz, ...: N packets of M frames": R, N and M, or zeros when the line is missing.
struct Scanned {
    long rate = 0;
    long packets = 0;
    long packetFrames = 0;
};

Scanned ScannedAs(const ScanRun &run) {
    Scanned scanned;
    for (const std::string &line : run.lines)
        if (std::sscanf(line.c_str(), "scanned as %ld Hz, %*[^:]: %ld packets of %ld frames",
                        &scanned.rate, &scanned.packets, &scanned.packetFrames) == 3)
            return scanned;
    return {};
}

// The run refused its input as a user should see it: one line on stderr, nothing on stdout.
void ExpectRefusal(const ScanRun &run, const std::string &name, const std::string &complaint) {
    EXPECT_EQ(run.status, 2) << run.Output();
    EXPECT_TRUE(run.lines.empty()) << run.Output();
    EXPECT_EQ(run.errors.rfind("thrumlet-scan: " + name + ": ", 0), 0u) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_NE(run.errors.find(complaint), std::string::npos) << run.errors;
}

// The run converted frames at fileRate into packets at outputRate: as many as the sound's length
// gives, within one.
void ExpectPackets(const ScanRun &run, double frames, double fileRate, long outputRate) {
    ASSERT_EQ(run.status, 0) << run.Output();
    const Scanned scanned = ScannedAs(run);
    EXPECT_EQ(scanned.rate, outputRate) << run.Output();
    ASSERT_EQ(scanned.packetFrames, outputRate / 200) << run.Output();
    const double expected = frames * double(outputRate) / fileRate / double(scanned.packetFrames);
    EXPECT_NEAR(double(scanned.packets), expected, 1.0) << run.Output();
}

std::vector<char> Contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RateCase {
    const char *name;
    int format;
    int rate; // the file's
    int channels;
    double seconds;
    long outputRate;               // --rate, 0 for the default of 48000
    const char *refusal = nullptr; // a part of the one line; none when it is converted
    int64_t statedRate = -1;       // when set, the rate written into the WAV's header instead
};

void PrintTo(const RateCase &c, std::ostream *out) {
    *out << c.name;
}

class EveryRate : public ThrumletScan, public ::testing::WithParamInterface<RateCase> {};

TEST_P(EveryRate, ConvertsRightOrRefusesWithOneLine) {
    const RateCase &c = GetParam();
    const std::string path = PathOf("sound");
    ASSERT_TRUE(Write("sound", c.format, Noise(c.rate, c.channels, c.seconds, 0.1f)))
        << "this libsndfile writes no " << c.name;
    if (c.statedRate >= 0) {
        // What libsndfile will not write: the rate field of a WAV header, and the bytes per
        // second after it, which follow from it.
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        const uint32_t fields[] = {uint32_t(c.statedRate), uint32_t(c.statedRate * 2 * c.channels)};
        file.seekp(24);
        file.write(reinterpret_cast<const char *>(fields), sizeof fields);
        ASSERT_TRUE(file.good());
    }
    std::vector<std::string> arguments;
    if (c.outputRate)
        arguments = {"--rate", std::to_string(c.outputRate)};
    arguments.push_back(path);

    // The reading itself, as the tool and the fuzzing run call it: the frames of the file's
    // length at the output's rate, or the reason the tool gives.
    const long outputRate = c.outputRate ? c.outputRate : 48000;
    int64_t converted = 0;
    SoundFileInfo info;
    std::string error;
    const bool read = ReadSoundFile(
        path, uint32_t(outputRate), 2,
        [&](const float *, size_t frames) { converted += int64_t(frames); }, info, error);

    const ScanRun run = RunScan(arguments);
    if (c.refusal) {
        EXPECT_FALSE(read);
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        ExpectRefusal(run, path, c.refusal);
        return;
    }
    const double frames = std::floor(c.seconds * c.rate);
    ASSERT_TRUE(read) << error;
    EXPECT_NEAR(double(converted), frames * double(outputRate) / c.rate, 1.0);
    ExpectPackets(run, frames, c.rate, outputRate);
    ASSERT_FALSE(run.lines.empty());
    const std::string stated = std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) +
                               (c.channels == 1 ? " channel, " : " channels, ");
    EXPECT_NE(run.lines[0].find(stated), std::string::npos) << run.lines[0];
}

constexpr char kOutside[] = "Hz, is outside the 1000 to 768000 Hz that can be converted";
constexpr char kNotRead[] = "not a sound file that libsndfile can read";

INSTANTIATE_TEST_SUITE_P(
    ThrumletScan, EveryRate,
    ::testing::Values(
        // The edges of the range, each way and to both ends of the output's range.
        RateCase{"LowestRate", kPcm16Wav, 1000, 1, 2.0, 0},
        RateCase{"LowestRateToTheHighestOutput", kPcm16Wav, 1000, 2, 1.0, 768000},
        RateCase{"LowestRateToTheLowestOutput", SF_FORMAT_AU | SF_FORMAT_PCM_16, 1000, 1, 1.0,
                 8000},
        RateCase{"HighestRate", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 768000, 2, 0.5, 0},
        RateCase{"HighestRateToTheLowestOutput", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 768000, 1, 0.5,
                 8000},
        RateCase{"HighestRateToTheHighestOutput", kPcm16Wav, 768000, 1, 0.25, 768000},
        // What real files have, in the containers that hold them.
        RateCase{"Telephone", SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000, 1, 1.0, 0},
        RateCase{"OldGameSound", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 11025, 1, 1.0, 0},
        RateCase{"Aiff22050Stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 2, 1.0, 0},
        RateCase{"Flac32000Surround", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 32000, 6, 1.0, 0},
        RateCase{"Cd", kPcm16Wav, 44100, 2, 1.0, 0},
        RateCase{"SameRateManyChannels", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 48000, 32, 0.5, 0},
        RateCase{"MostChannelsAWavHolds", kPcm16Wav, 96000, 1024, 0.05, 0},
        RateCase{"Rf64At192000With8Channels", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 192000, 8, 0.5, 0},
        RateCase{"Caf352800", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 352800, 2, 0.5, 0},
        RateCase{"FlacHighestItHolds", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 655350, 1, 0.5, 0},
        RateCase{"Wav705600", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 705600, 2, 0.25, 44100},
        // Past the edges: refused at once, however long the sound.
        RateCase{"JustBelowTheLowest", kPcm16Wav, 999, 1, 1.0, 0, kOutside},
        RateCase{"JustAboveTheHighest", kPcm16Wav, 768001, 2, 0.1, 0, kOutside},
        RateCase{"OneHertzMono", kPcm16Wav, 1, 1, 60000, 0, kOutside},
        RateCase{"OneHertzStereo", kPcm16Wav, 1, 2, 131072, 0, kOutside},
        RateCase{"HighestRateAnIntHolds", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2147483647, 1, 1e-6, 0,
                 kOutside},
        RateCase{"StatedRateZero", kPcm16Wav, 48000, 1, 0.1, 0, kNotRead, 0},
        RateCase{"StatedRatePastAnInt", kPcm16Wav, 48000, 1, 0.1, 0, kNotRead, 3000000000u},
        RateCase{"StatedRateAllOnes", kPcm16Wav, 48000, 2, 0.1, 0, kNotRead, 0xFFFFFFFFu}),
    [](const ::testing::TestParamInfo<RateCase> &info) { return info.param.name; });

TEST_F(ThrumletScan, HelpAndManualSayTheRatesItConverts) {
    const std::string range = std::to_string(kLowestSoundFileRate) + " to " +
                              std::to_string(kHighestSoundFileRate) + " Hz";
    const ScanRun help = RunScan({"--help"});
    ASSERT_EQ(help.status, 0);
    EXPECT_NE(help.Output().find(range), std::string::npos) << help.Output();
    const std::vector<char> manual = Contents(THRUMLET_SCAN_MANUAL);
    EXPECT_NE(
        std::string(manual.begin(), manual.end()).find(range.substr(0, range.size() - 3) + "\\ Hz"),
        std::string::npos);

    // The output's rate has a range of its own, the one --rate takes: all three say it.
    const std::vector<char> readme = Contents(THRUMLET_README);
    const std::string outputs = "8000 to " + std::to_string(kHighestSoundFileRate);
    EXPECT_NE(help.Output().find("--rate HZ      the output's sample rate, " + outputs),
              std::string::npos)
        << help.Output();
    EXPECT_NE(std::string(manual.begin(), manual.end()).find(outputs), std::string::npos);
    EXPECT_NE(std::string(readme.begin(), readme.end()).find(range), std::string::npos);
    EXPECT_NE(std::string(readme.begin(), readme.end()).find(outputs + " Hz"), std::string::npos);
}

// A pipe is read to its end in the formats libsndfile streams; the others are refused, never
// read as empty.
struct PipeCase {
    const char *name;
    const char *file;
    int format;
    bool streams;                  // whether libsndfile reads it from a pipe
    const char *command;           // bash's, with the file as $1 and the scan as $2
    const char *refusal = nullptr; // the line for one it does not, when it says why
};

void PrintTo(const PipeCase &c, std::ostream *out) {
    *out << c.name;
}

class ThroughAPipe : public ThrumletScan, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(ThroughAPipe, IsReadToItsEndOrRefused) {
    const PipeCase &c = GetParam();
    ASSERT_TRUE(Write(c.file, c.format, Noise(44100, 2, 1.0, 0.1f)));
    ChildProcess shell = StartChild(
        "/bin/bash", {"-c", c.command, "bash", PathOf(c.file), BUILT_PROGRAM(THRUMLET_SCAN_PATH)});
    const ScanRun run = CollectScan(shell);
    if (c.streams) {
        ExpectPackets(run, 44100, 44100, 48000);
        return;
    }
    EXPECT_EQ(run.status, 2) << run.Output();
    EXPECT_TRUE(run.lines.empty()) << run.Output();
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    if (c.refusal)
        EXPECT_EQ(run.errors, std::string(c.refusal) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    ThrumletScan, ThroughAPipe,
    ::testing::Values(
        PipeCase{"WavFromStdin", "sound.wav", kPcm16Wav, true, R"(cat "$1" | "$2" -q /dev/stdin)"},
        PipeCase{"WavFromASubstitution", "sound.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true,
                 R"("$2" -q <(cat "$1"))"},
        PipeCase{"Aiff", "sound.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, true,
                 R"(cat "$1" | "$2" -q /dev/stdin)"},
        PipeCase{"OggVorbis", "sound.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true,
                 R"(cat "$1" | "$2" -q /dev/stdin)"},
        PipeCase{"WavAsDash", "sound.wav", kPcm16Wav, true, R"(cat "$1" | "$2" -q -)"},
        PipeCase{"Flac", "sound.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false,
                 R"(cat "$1" | "$2" -q /dev/stdin)",
                 "thrumlet-scan: /dev/stdin: FLAC cannot be read through a pipe; "
                 "give the file's name instead"},
        PipeCase{"FlacAsDash", "sound.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false,
                 R"(cat "$1" | "$2" -q -)",
                 "thrumlet-scan: standard input: FLAC cannot be read through a "
                 "pipe; give the file's name instead"},
        // Standard input that is the file itself is read as the file.
        PipeCase{"FlacOnStandardInput", "sound.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true,
                 R"("$2" -q - <"$1")"},
        PipeCase{"Caf", "sound.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, false,
                 R"(cat "$1" | "$2" -q /dev/stdin)"}),
    [](const ::testing::TestParamInfo<PipeCase> &info) { return info.param.name; });

// Writes bytes into a pipe without blocking past the bound, with SIGPIPE held off so that a
// reader that lets go fails the write rather than the test program.
bool WriteWithin(int pipe, const std::vector<char> &bytes) {
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    size_t written = 0;
    while (written < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{pipe, POLLOUT, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        const ssize_t count = write(pipe, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno != EAGAIN)
            break;
        written += size_t(std::max<ssize_t>(count, 0));
    }
    sigaction(SIGPIPE, &before, nullptr);
    return written == bytes.size();
}

// Opens a named pipe to write, without waiting: that finds a reader only once one has the pipe
// open. -1 when none came within the bound.
int OpenToWrite(const std::string &path) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (;;) {
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0 || std::chrono::steady_clock::now() > deadline)
            return writer;
        std::this_thread::sleep_for(10ms);
    }
}

TEST_F(ThrumletScan, WaitsAtANamedPipeUntilAProgramWritesToIt) {
    // Longer than a pipe holds, so that the whole of it must be read through the one opening.
    ASSERT_TRUE(Write("sound.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, Noise(44100, 2, 1.0, 0.1f)));
    const std::vector<char> bytes = Contents(PathOf("sound.wav"));
    ASSERT_GT(bytes.size(), 65536u * 4);
    ASSERT_EQ(mkfifo(PathOf("named.wav").c_str(), 0600), 0);

    ChildProcess scan = StartChild(BUILT_PROGRAM(THRUMLET_SCAN_PATH), {"-q", PathOf("named.wav")});
    ASSERT_GT(scan.pid, 0);
    // As cat does: no program writes to it yet, so the scan waits at it and says nothing.
    ASSERT_TRUE(WaitUntilSleeping("/proc/" + std::to_string(scan.pid) + "/stat", kBound));
    EXPECT_FALSE(WaitForExit(scan, 200ms).has_value());

    const int writer = OpenToWrite(PathOf("named.wav"));
    ASSERT_GE(writer, 0) << std::strerror(errno);
    EXPECT_TRUE(WriteWithin(writer, bytes));
    close(writer);

    const ScanRun run = CollectScan(scan);
    ExpectPackets(run, 44100, 44100, 48000);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[0].rfind(PathOf("named.wav") + ": WAV", 0), 0u) << run.lines[0];
}

// Names as a terminal would get them: nothing it would act on reaches it, and what is shown can
// be pasted back into a shell.
struct NameCase {
    const char *name;
    std::string file;    // within the scratch folder
    std::string escaped; // how it is written inside $'...', or empty when it is shown as it is
};

void PrintTo(const NameCase &c, std::ostream *out) {
    *out << c.name;
}

class OddNames : public ThrumletScan, public ::testing::WithParamInterface<NameCase> {
protected:
    // The path as the tool shows it, with a suffix added to the name.
    std::string Shown(const std::string &suffix = "") const {
        const NameCase &c = GetParam();
        return c.escaped.empty() ? PathOf(c.file) + suffix
                                 : "$'" + PathOf(c.escaped) + suffix + "'";
    }
};

bool HoldsControls(const std::string &text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return (uint8_t(c) < 0x20 && c != '\n') || uint8_t(c) == 0x7F;
    });
}

TEST_P(OddNames, ArePrintedEscapedInOutputAndComplaints) {
    const NameCase &c = GetParam();
    ASSERT_TRUE(Write(c.file, kPcm16Wav, Noise(48000, 1, 0.1, 0.1f)));

    EXPECT_EQ(ShownName(PathOf(c.file)), Shown());
    const ScanRun found = RunScan({"-q", PathOf(c.file)});
    ASSERT_EQ(found.status, 0) << found.Output();
    ASSERT_FALSE(found.lines.empty());
    EXPECT_EQ(found.lines[0].rfind(Shown() + ": WAV", 0), 0u) << found.lines[0];
    EXPECT_FALSE(HoldsControls(found.Output())) << found.Output();

    const ScanRun missing = RunScan({PathOf(c.file) + ".gone"});
    EXPECT_EQ(missing.errors, "thrumlet-scan: " + Shown(".gone") + ": No such file or directory\n");
    EXPECT_FALSE(HoldsControls(missing.Output())) << missing.Output();
}

INSTANTIATE_TEST_SUITE_P(
    ThrumletScan, OddNames,
    ::testing::Values(
        NameCase{"Newline", "two\nlines.wav", R"(two\nlines.wav)"},
        NameCase{"EscapeSequence", "\033[2J\033[31mred.wav", R"(\e[2J\e[31mred.wav)"},
        NameCase{"Tab", "a\tb.wav", R"(a\tb.wav)"},
        NameCase{"CarriageReturn", "over\rwritten.wav", R"(over\rwritten.wav)"},
        NameCase{"Bell", "ding\a.wav", R"(ding\x07.wav)"},
        NameCase{"ByteNotUtf8", "caf\xE9.wav", R"(caf\xE9.wav)"},
        NameCase{"C1Control",
                 "csi\xC2\x9B"
                 "31m.wav",
                 R"(csi\xC2\x9B31m.wav)"},
        NameCase{"RightToLeftOverride", "evil\xE2\x80\xAEvaw.exe", R"(evil\xE2\x80\xAEvaw.exe)"},
        NameCase{"QuoteAndBackslashBesideAControl", "it's\\\x01.wav", R"(it\'s\\\x01.wav)"},
        NameCase{"PlainUtf8AndSpaces", "Müsik für 'später'.wav", ""}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return info.param.name; });

} // namespace

namespace {

// Whether the thread is blocked in read(2) (not merely asleep, as on a lock) before the deadline.
bool WaitUntilBlockedInRead(pid_t thread, std::chrono::steady_clock::time_point deadline) {
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    do {
        std::ifstream file(path);
        long number = -1;
        if (file >> number && number == SYS_read)
            return true;
        std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// What has come through a pipe is converted and handed on before more is read: the conversion
// holds back no more than the resampler's own delay, at any ratio of the rates. Were what libsoxr
// owes left to pile up, it would grow with the sound's length until its count, 32 bits wide,
// overflowed at the end (a crash, or a length silently cut); here it grows by a twelfth of what
// is converted, as libsoxr takes a whole frame of input for what fills less of the output.
TEST_F(ThrumletScan, HandsOnWhatHasComeThroughAPipeBeforeReadingMore) {
    constexpr int kFileRate = 1000;
    constexpr uint32_t kOutputRate = 744000;
    constexpr int64_t kBlocks = 3; // of libsndfile's reads; within what a pipe holds
    constexpr int64_t kBlockFrames = 8192;
    ASSERT_TRUE(Write("sound.wav", kPcm16Wav,
                      Noise(kFileRate, 1, double(2 * kBlocks * kBlockFrames) / kFileRate, 0.1f)));
    const std::vector<char> bytes = Contents(PathOf("sound.wav"));
    const size_t header = bytes.size() - size_t(2 * kBlocks * kBlockFrames) * 2;
    ASSERT_EQ(mkfifo(PathOf("named.wav").c_str(), 0600), 0);

    std::atomic<int64_t> handedOn{0};
    std::atomic<pid_t> readerThread{0};
    bool read = false;
    std::string error;
    std::jthread reader([&] {
        readerThread = pid_t(syscall(SYS_gettid));
        SoundFileInfo info;
        read = ReadSoundFile(
            PathOf("named.wav"), kOutputRate, 1,
            [&](const float *, size_t frames) { handedOn += int64_t(frames); }, info, error);
    });
    // However the test ends, the reader meets the end of the pipe and is joined.
    struct EndOfPipe {
        std::string path;
        int writer = -1;
        ~EndOfPipe() {
            CloseIfOpen(writer);
            int last = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            CloseIfOpen(last);
        }
    } end{PathOf("named.wav")};
    int &writer = end.writer;
    writer = OpenToWrite(PathOf("named.wav"));
    ASSERT_GE(writer, 0) << std::strerror(errno);
    const auto deadline = std::chrono::steady_clock::now() + kBound;

    const std::vector<char> first(
        bytes.begin(), bytes.begin() + std::ptrdiff_t(header + kBlocks * kBlockFrames * 2));
    EXPECT_TRUE(WriteWithin(writer, first));
    // Once the pipe is empty and the reader is blocked reading it again, it waits for more,
    // having done all it can with what came.
    int queued = 1;
    while (queued > 0 && std::chrono::steady_clock::now() < deadline &&
           ioctl(writer, FIONREAD, &queued) == 0)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(queued, 0);
    EXPECT_TRUE(WaitUntilBlockedInRead(readerThread, deadline));
    // The resampler's delay is a few hundred of the file's frames; a second of them is plenty.
    const double came = double(kBlocks * kBlockFrames) * kOutputRate / kFileRate;
    EXPECT_GT(double(handedOn.load()), came - double(kOutputRate));

    EXPECT_TRUE(WriteWithin(writer, std::vector<char>(first.size() + bytes.begin(), bytes.end())));
    CloseIfOpen(writer);
    reader.join();
    EXPECT_TRUE(read) << error;
    EXPECT_NEAR(double(handedOn.load()), 2 * came, 1.0);
}

} // namespace
