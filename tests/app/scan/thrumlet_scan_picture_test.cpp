// thrumlet-scan --picture as a user meets it: the picture read back from its PNG shows each pulse
// in the columns its frames fall into, the fired packets and the sound where they are, and
// nothing where the file is silent, for a clip and for a long recording. A picture that cannot be
// written, or a sound that is refused, is said at once and leaves nothing behind.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "picture_reading.h"
#include "run_picture.h"
#include "scan_tool_fixture.h"
#include "shown_name.h"

namespace {

using namespace scan_tool;

constexpr int kRate = 48000;
constexpr int64_t kPulseFrames = kRate / 10;

// White noise at -6 dBFS over [from, to) seconds of a sound, on every channel.
void AddNoise(Sound &sound, double from, double to) {
    std::mt19937 engine(7);
    for (size_t frame = size_t(from * sound.rate); frame < size_t(to * sound.rate); ++frame)
        for (int channel = 0; channel < sound.channels; ++channel)
            sound.samples[frame * size_t(sound.channels) + size_t(channel)] =
                0.5f * float(double(engine()) / 4294967296.0 * 2.0 - 1.0);
}

std::string Contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::set<std::string> Listing(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Each "pulse N at S s" line's start in frames (the scan places pulses on 5 ms packet edges).
std::vector<int64_t> PulseStarts(const ScanRun &run, int rate) {
    std::vector<int64_t> starts;
    for (const std::string &line : run.lines) {
        int number = 0;
        double seconds = 0;
        if (std::sscanf(line.c_str(), "pulse %d at %lf s", &number, &seconds) == 2)
            starts.push_back(std::llround(seconds * rate));
    }
    return starts;
}

class ThrumletScanPicture : public ThrumletScan {};

TEST_F(ThrumletScanPicture, EachPulseIsABandInTheColumnsOfItsFrames) {
    // Short bursts a pulse each, and a long one that fires on through back-to-back pulses.
    Sound sound = Silence(kRate, 2, 6.0);
    const std::vector<std::pair<double, double>> bursts = {
        {0.5, 0.55}, {1.5, 1.55}, {2.5, 2.8}, {4.2, 4.25}};
    for (auto [from, to] : bursts)
        AddNoise(sound, from, to);
    ASSERT_TRUE(Write("bursts.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, sound));

    const ScanRun run = RunScan({"--picture", PathOf("bursts.png"), PathOf("bursts.wav")});
    ASSERT_EQ(run.status, 0) << run.Output();
    const std::vector<int64_t> starts = PulseStarts(run, kRate);
    ASSERT_GE(starts.size(), 6u) << run.Output(); // the long burst gives three back to back
    const ReadPicture picture = ReadPng(PathOf("bursts.png"));
    ASSERT_TRUE(picture.ok);
    ASSERT_EQ(picture.width, kDefaultPictureWidth);
    ASSERT_EQ(picture.height, kDefaultPictureHeight);

    const PanelLayout layout = ScanPictureLayout(picture.width, picture.height);
    const int64_t span = 6 * kRate; // the last pulse ends before the sound does
    const Lanes lanes = ReadLanes(picture, layout);
    EXPECT_EQ(lanes.motors, PulseColumns(starts, kPulseFrames, span, layout.plotWidth));
    // Each pulse's start shows, back-to-back ones included.
    std::set<int> startColumns;
    for (int64_t start : starts)
        startColumns.insert(Column(start, span, layout.plotWidth));
    EXPECT_EQ(lanes.pulseStarts, startColumns);

    // Packets fire inside the bursts, in every burst; the sound is loud there and nowhere else.
    const std::set<int> burstColumns = ColumnsOfSeconds(bursts, span, layout.plotWidth, kRate);
    EXPECT_TRUE(WithinAColumnOf(lanes.marks, burstColumns));
    for (auto [from, to] : bursts)
        EXPECT_TRUE(lanes.marks.count(Column(int64_t(from * kRate), span, layout.plotWidth)) ||
                    lanes.marks.count(Column(int64_t(from * kRate), span, layout.plotWidth) + 1))
            << from;
    const std::set<int> loud = LoudColumns(picture, layout, 0.3);
    EXPECT_TRUE(WithinAColumnOf(loud, burstColumns));
    EXPECT_TRUE(WithinAColumnOf(burstColumns, loud));
}

TEST_F(ThrumletScanPicture, ASilentFileShowsNoPulseNoFiringAndNoSound) {
    ASSERT_TRUE(Write("silence.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Silence(44100, 1, 5.0)));
    const ScanRun run = RunScan({"--picture", PathOf("silence.png"), PathOf("silence.wav")});
    ASSERT_EQ(run.status, 0) << run.Output();
    ASSERT_EQ(run.Value("pulses"), "0");
    const ReadPicture picture = ReadPng(PathOf("silence.png"));
    ASSERT_TRUE(picture.ok);
    const PanelLayout layout = ScanPictureLayout(picture.width, picture.height);
    const Lanes lanes = ReadLanes(picture, layout);
    EXPECT_TRUE(lanes.motors.empty());
    EXPECT_TRUE(lanes.marks.empty());
    EXPECT_TRUE(LoudColumns(picture, layout, 0.05).empty());
    EXPECT_TRUE(LoudColumns(picture, layout, -0.05).empty());
}

// Twelve minutes of silence at the scan's own rate, mono, with one burst: its pulse is a fifth of
// a column wide, and still takes the column its first frame falls into.
TEST_F(ThrumletScanPicture, ASinglePulseInALongRecordingStillShows) {
    constexpr int rate = 44100;
    Sound sound = Silence(rate, 1, 12 * 60.0);
    AddNoise(sound, 400.0, 400.05);
    ASSERT_TRUE(Write("long.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, sound));
    sound.samples = {};

    const ScanRun run = RunScan({"--rate", "44100", "--channels", "1", "--picture",
                                 PathOf("long.png"), PathOf("long.flac")});
    ASSERT_EQ(run.status, 0) << run.Output();
    const std::vector<int64_t> starts = PulseStarts(run, rate);
    ASSERT_FALSE(starts.empty()) << run.Output();
    const ReadPicture picture = ReadPng(PathOf("long.png"));
    ASSERT_TRUE(picture.ok);
    const PanelLayout layout = ScanPictureLayout(picture.width, picture.height);
    const int64_t span = 12 * 60 * int64_t(rate);
    const Lanes lanes = ReadLanes(picture, layout);
    EXPECT_EQ(lanes.motors, PulseColumns(starts, rate / 10, span, layout.plotWidth));
    EXPECT_EQ(lanes.motors.size(), 1u);
    EXPECT_TRUE(WithinAColumnOf(lanes.marks, lanes.motors));
    EXPECT_FALSE(lanes.marks.empty());
    EXPECT_EQ(LoudColumns(picture, layout, 0.3),
              std::set<int>{Column(400 * int64_t(rate), span, layout.plotWidth)});
}

// A sound shorter than one pulse: the picture spans the pulse, which runs on after the sound.
TEST_F(ThrumletScanPicture, APulseOutlastingAShortSoundIsShownWhole) {
    Sound sound = Silence(kRate, 2, 0.02);
    AddNoise(sound, 0.0, 0.02);
    ASSERT_TRUE(Write("short.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, sound));
    const ScanRun run = RunScan(
        {"--picture", PathOf("short.png"), "--picture-size", "400x200", PathOf("short.wav")});
    ASSERT_EQ(run.status, 0) << run.Output();
    const std::vector<int64_t> starts = PulseStarts(run, kRate);
    ASSERT_FALSE(starts.empty()) << run.Output();
    const ReadPicture picture = ReadPng(PathOf("short.png"));
    ASSERT_TRUE(picture.ok);
    ASSERT_EQ(picture.width, 400);
    const PanelLayout layout = ScanPictureLayout(picture.width, picture.height);
    const int64_t span = starts.back() + kPulseFrames;
    EXPECT_EQ(ReadLanes(picture, layout).motors,
              PulseColumns(starts, kPulseFrames, span, layout.plotWidth));
    // The sound takes the columns of its 20 ms, the rest of the picture is the pulse running on.
    const std::set<int> loud = LoudColumns(picture, layout, 0.3);
    ASSERT_FALSE(loud.empty());
    EXPECT_LE(*loud.rbegin(), Column(int64_t(0.02 * kRate), span, layout.plotWidth));
}

struct SizeCase {
    const char *name;
    const char *size;  // nullptr: no --picture-size
    int width, height; // 0: refused
};

void PrintTo(const SizeCase &c, std::ostream *out) {
    *out << c.name;
}

class PictureSizes : public ThrumletScan, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PictureSizes, AreTakenWithinTheirBoundsAndRefusedBeforeScanningOutside) {
    const SizeCase &c = GetParam();
    ASSERT_TRUE(Write("noise.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, Noise(kRate, 2, 0.5, 0.1f)));
    std::vector<std::string> arguments = {"--picture", PathOf("out.png")};
    if (c.size)
        arguments.insert(arguments.end(), {"--picture-size", c.size});
    arguments.push_back(PathOf("noise.wav"));
    const ScanRun run = RunScan(arguments);
    if (c.width == 0) {
        EXPECT_EQ(run.status, 2) << run.Output();
        EXPECT_TRUE(run.lines.empty()) << run.Output();
        EXPECT_EQ(run.errors, "thrumlet-scan: --picture-size takes WIDTHxHEIGHT from 400x200 to "
                              "8000x4000, not " +
                                  QuotedName(c.size) + " (try --help)\n");
        EXPECT_EQ(Listing(dir_), std::set<std::string>{"noise.wav"});
        return;
    }
    ASSERT_EQ(run.status, 0) << run.Output();
    const ReadPicture picture = ReadPng(PathOf("out.png"));
    ASSERT_TRUE(picture.ok);
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
    EXPECT_FALSE(ReadLanes(picture, ScanPictureLayout(c.width, c.height)).motors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    ThrumletScanPicture, PictureSizes,
    ::testing::Values(
        SizeCase{"Default", nullptr, 1600, 500}, SizeCase{"Least", "400x200", 400, 200},
        SizeCase{"Most", "8000x4000", 8000, 4000}, SizeCase{"Tall", "400x4000", 400, 4000},
        SizeCase{"TooNarrow", "399x200", 0, 0}, SizeCase{"TooLow", "400x199", 0, 0},
        SizeCase{"TooWide", "8001x4000", 0, 0}, SizeCase{"TooHigh", "8000x4001", 0, 0},
        SizeCase{"NoHeight", "1600x", 0, 0}, SizeCase{"NoWidth", "x500", 0, 0},
        SizeCase{"OneNumber", "1600", 0, 0}, SizeCase{"ThreeNumbers", "1600x500x2", 0, 0},
        SizeCase{"Negative", "-1600x500", 0, 0}, SizeCase{"CapitalX", "1600X500", 0, 0},
        SizeCase{"Spaced", "1600 x 500", 0, 0}),
    [](const ::testing::TestParamInfo<SizeCase> &info) { return info.param.name; });

TEST_F(ThrumletScanPicture, AskingForASizeWithoutAPictureIsAMistake) {
    ASSERT_TRUE(Write("noise.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, Noise(kRate, 2, 0.1, 0.1f)));
    const ScanRun run = RunScan({"--picture-size", "800x400", PathOf("noise.wav")});
    EXPECT_EQ(run.status, 2) << run.Output();
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(run.errors, "thrumlet-scan: --picture-size needs --picture (try --help)\n");
    const ScanRun missing = RunScan({PathOf("noise.wav"), "--picture"});
    EXPECT_EQ(missing.status, 2) << missing.Output();
    EXPECT_EQ(missing.errors, "thrumlet-scan: option '--picture' needs a value: a file name for "
                              "the PNG picture (try --help)\n");
}

// Where the picture cannot go, the run says so in one line before it scans anything, and the
// folder holds what it held; an old picture at the target survives a refused sound.
TEST_F(ThrumletScanPicture, AnUnwritablePictureOrARefusedSoundLeavesNothingBehind) {
    ASSERT_TRUE(Write("noise.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, Noise(kRate, 2, 0.2, 0.1f)));
    std::ofstream(PathOf("notes.txt")) << "not a sound\n";
    ASSERT_EQ(mkdir(PathOf("pictures").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(PathOf("locked").c_str(), 0555), 0);
    ASSERT_EQ(mkfifo(PathOf("pipe.png").c_str(), 0600), 0);
    std::ofstream(PathOf("old.png")) << "an older picture";
    // Root writes anywhere, so as root the tool runs as nobody, with the way in open.
    std::optional<uid_t> asUser;
    if (geteuid() == 0) {
        asUser = 65534;
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    }
    const std::set<std::string> before = Listing(dir_);

    struct Case {
        std::string picture, sound, complaint;
        bool locked = false; // run as a user who may not write into the folder
    };
    const Case cases[] = {
        {PathOf("missing/out.png"), PathOf("noise.wav"), ": no such folder"},
        {PathOf("locked/out.png"), PathOf("noise.wav"), ": Permission denied", true},
        {PathOf("pictures"), PathOf("noise.wav"), ": is a directory, not a picture file"},
        {PathOf("pictures/"), PathOf("noise.wav"), ": is a directory, not a picture file"},
        {PathOf("notes.txt/out.png"), PathOf("noise.wav"), ": its folder is not a directory"},
        {PathOf("pipe.png"), PathOf("noise.wav"), ": is not a regular file"},
        {PathOf("noise.wav"), PathOf("noise.wav"), ": is the sound file itself"},
        {PathOf("old.png"), PathOf("notes.txt"), "notes.txt: "},
        {PathOf("old.png"), PathOf("absent.wav"), "absent.wav: No such file or directory"},
        {PathOf("pictures/out.png"), PathOf("pictures"), "pictures: is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.picture + " for " + c.sound);
        const ScanRun run =
            RunScan({"--picture", c.picture, c.sound}, c.locked ? asUser : std::nullopt);
        EXPECT_EQ(run.status, 2) << run.Output();
        EXPECT_TRUE(run.lines.empty()) << run.Output();
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_NE(run.errors.find(c.complaint), std::string::npos) << run.errors;
        EXPECT_EQ(Listing(dir_), before);
        EXPECT_TRUE(std::filesystem::is_empty(PathOf("pictures")));
        EXPECT_TRUE(std::filesystem::is_empty(PathOf("locked")));
        EXPECT_EQ(Contents(PathOf("old.png")), "an older picture");
        EXPECT_TRUE(std::filesystem::is_fifo(PathOf("pipe.png")));
    }
}

// A picture drawn through a link goes into the file the link names; the link stays.
TEST_F(ThrumletScanPicture, ALinkToAPictureIsWrittenThrough) {
    ASSERT_TRUE(Write("noise.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, Noise(kRate, 2, 0.2, 0.1f)));
    ASSERT_EQ(mkdir(PathOf("pictures").c_str(), 0755), 0);
    std::ofstream(PathOf("pictures/real.png")) << "an older picture";
    ASSERT_EQ(symlink("pictures/real.png", PathOf("link.png").c_str()), 0);
    const ScanRun run = RunScan({"--quiet", "--picture", PathOf("link.png"), PathOf("noise.wav")});
    ASSERT_EQ(run.status, 0) << run.Output();
    EXPECT_TRUE(std::filesystem::is_symlink(PathOf("link.png")));
    EXPECT_TRUE(ReadPng(PathOf("pictures/real.png")).ok);
    EXPECT_EQ(Listing(PathOf("pictures")), std::set<std::string>{"real.png"});
}

TEST_F(ThrumletScanPicture, ThePrintedScanGainsOneLineAndTheSameInputGivesTheSameBytes) {
    Sound sound = Silence(kRate, 2, 2.0);
    AddNoise(sound, 0.3, 0.6);
    ASSERT_TRUE(Write("burst.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, sound));
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        std::vector<std::string> plain = {PathOf("burst.wav")};
        if (quiet)
            plain.insert(plain.begin(), "--quiet");
        std::vector<std::string> drawn = plain;
        drawn.insert(drawn.begin(), {"--picture", PathOf("a.png")});
        const ScanRun without = RunScan(plain);
        const ScanRun with = RunScan(drawn);
        ASSERT_EQ(without.status, 0) << without.Output();
        ASSERT_EQ(with.status, 0) << with.Output();
        std::vector<std::string> expected = without.lines;
        expected.push_back("picture: " + PathOf("a.png"));
        EXPECT_EQ(with.lines, expected);
        EXPECT_EQ(with.errors, "");
    }
    // Again into another name, and into the first over the picture already there.
    ASSERT_EQ(RunScan({"--picture", PathOf("b.png"), PathOf("burst.wav")}).status, 0);
    ASSERT_EQ(RunScan({"--picture", PathOf("a.png"), PathOf("burst.wav")}).status, 0);
    EXPECT_EQ(Contents(PathOf("a.png")), Contents(PathOf("b.png")));
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"a.png", "b.png", "burst.wav"}));
    // A new picture is readable as any new file of the user's.
    struct stat status;
    ASSERT_EQ(stat(PathOf("b.png").c_str(), &status), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST_F(ThrumletScanPicture, TwoScansDrawingIntoOneNameAtOnceLeaveOneWholePicture) {
    Sound sound = Silence(kRate, 2, 3.0);
    AddNoise(sound, 1.0, 1.2);
    ASSERT_TRUE(Write("burst.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, sound));
    ChildProcess first = StartChild(BUILT_PROGRAM(THRUMLET_SCAN_PATH),
                                    {"--picture", PathOf("one.png"), PathOf("burst.wav")});
    ChildProcess second = StartChild(BUILT_PROGRAM(THRUMLET_SCAN_PATH),
                                     {"--picture", PathOf("one.png"), PathOf("burst.wav")});
    EXPECT_EQ(CollectScan(first).status, 0);
    EXPECT_EQ(CollectScan(second).status, 0);
    ASSERT_EQ(RunScan({"--picture", PathOf("alone.png"), PathOf("burst.wav")}).status, 0);
    EXPECT_EQ(Contents(PathOf("one.png")), Contents(PathOf("alone.png")));
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"alone.png", "burst.wav", "one.png"}));
}

// The picture's file is made before the scan starts and named only when whole: a scan stopped
// while it waits at a named pipe for its sound, by Ctrl-C, a polite kill or a hard one, leaves the
// folder as it was and an older picture at the target untouched.
TEST_F(ThrumletScanPicture, AScanKilledWhileTheFileIsOpenLeavesNothingBehind) {
    ASSERT_EQ(mkfifo(PathOf("sound.fifo").c_str(), 0600), 0);
    std::ofstream(PathOf("old.png")) << "an older picture";
    const std::set<std::string> before = Listing(dir_);
    for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        ChildProcess scan = StartChild(BUILT_PROGRAM(THRUMLET_SCAN_PATH),
                                       {"--picture", PathOf("old.png"), PathOf("sound.fifo")});
        ASSERT_GT(scan.pid, 0);
        // It holds a file in the folder while it waits for a writer at the pipe.
        const std::string fds = "/proc/" + std::to_string(scan.pid) + "/fd";
        bool holding = false;
        for (auto until = std::chrono::steady_clock::now() + kBound;
             !holding && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(10ms)) {
            std::error_code error;
            for (const auto &fd : std::filesystem::directory_iterator(fds, error)) {
                const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
                holding = holding || target.rfind(dir_ + "/", 0) == 0;
            }
        }
        ASSERT_TRUE(holding);
        ASSERT_TRUE(WaitUntilSleeping("/proc/" + std::to_string(scan.pid) + "/stat", kBound));
        ASSERT_EQ(kill(scan.pid, signal), 0);
        EXPECT_EQ(WaitForExit(scan, kBound), std::nullopt); // ended by the signal
        EXPECT_EQ(Listing(dir_), before);
        EXPECT_EQ(Contents(PathOf("old.png")), "an older picture");
    }
}

TEST_F(ThrumletScanPicture, ANameATerminalWouldActOnIsShownEscaped) {
    ASSERT_TRUE(Write("noise.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, Noise(kRate, 2, 0.1, 0.1f)));
    const std::string name = PathOf("odd\nname.png");
    const ScanRun run = RunScan({"--quiet", "--picture", name, PathOf("noise.wav")});
    ASSERT_EQ(run.status, 0) << run.Output();
    EXPECT_EQ(run.lines.back(), "picture: $'" + PathOf("odd\\nname.png") + "'");
    EXPECT_TRUE(ReadPng(name).ok);
}

} // namespace
