// thrumlet-doctor as a user runs it: a child process with this test's environment, against private
// sound servers of both kinds, against none and against one that takes the connection and never
// answers; listening to noise, a tone and nothing; with no run, with a run of this process, and
// with a run whose server restarted or whose default output changed.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "checks/run_checks.h"
#include "checks/run_state_reset.h"
#include "doctor_main.h"
#include "packet_scan.h"
#include "platform/kernel.h"
#include "real_parts/audio_player.h"
#include "real_parts/audio_server.h"
#include "real_parts/child_process.h"
#include "real_parts/scoped_runtime_dir.h"
#include "real_parts/virtual_pad.h"
#include "run/run_controller.h"
#include "scan_tool_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a child doctor printed, as the scan tool's tests collect it (each bound generous for a
// loaded machine), and how long it took.
struct DoctorRun : scan_tool::ScanRun {
    Clock::duration took{};

    // The line that starts with prefix, or "" when none does.
    std::string Line(const std::string &prefix) const {
        for (const std::string &line : lines)
            if (line.rfind(prefix, 0) == 0)
                return line;
        return "";
    }
};

DoctorRun CollectDoctor(ChildProcess &child, Clock::time_point started) {
    DoctorRun run;
    static_cast<scan_tool::ScanRun &>(run) = scan_tool::CollectScan(child);
    run.took = Clock::now() - started;
    return run;
}

ChildProcess StartDoctor(const std::vector<std::string> &arguments) {
    return StartChild(BUILT_PROGRAM(THRUMLET_DOCTOR_PATH), arguments);
}

DoctorRun RunDoctorChild(const std::vector<std::string> &arguments) {
    const auto started = Clock::now();
    ChildProcess child = StartDoctor(arguments);
    return CollectDoctor(child, started);
}

// A variable set for the life of the object, restored after.
class ScopedVariable {
public:
    ScopedVariable(const char *name, const std::string &value) : name_(name) {
        if (const char *old = getenv(name))
            previous_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (previous_)
            setenv(name_, previous_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    const char *name_;
    std::optional<std::string> previous_;
};

// A scratch folder removed with the object.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        std::string pattern = "/tmp/thrumlet-doctor-test-XXXXXX";
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
};

struct Listened {
    long packets = -1, fired = -1, pulses = -1;
};

// The counts of "listening: N s, P packets, F fire: a run would have given Q pulses".
Listened CountsOf(const std::string &line) {
    Listened counts;
    std::smatch match;
    if (std::regex_search(
            line, match,
            std::regex(R"((\d+) packets?, (\d+) fire: a run would have given (\d+) pulses?)"))) {
        counts.packets = std::stol(match[1]);
        counts.fired = std::stol(match[2]);
        counts.pulses = std::stol(match[3]);
    } else if (std::regex_search(line, match, std::regex(R"((\d+) packets?, none fires)"))) {
        counts.packets = std::stol(match[1]);
        counts.fired = counts.pulses = 0;
    }
    return counts;
}

// --- the command line -----------------------------------------------------------------------

TEST(DoctorCommand, HelpAndTheManualTellTheOptionsAndStatuses) {
    const DoctorRun run = RunDoctorChild({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.Line("Usage: "), "Usage: thrumlet-doctor [--listen SECONDS] [--pulse]");
    std::ifstream manual(THRUMLET_DOCTOR_MANUAL);
    std::stringstream text;
    text << manual.rdbuf();
    for (const char *needed : {"\\-\\-listen", "\\-\\-pulse", "\\-\\-help", "EXIT STATUS", "600"})
        EXPECT_NE(text.str().find(needed), std::string::npos) << needed;
}

// --- no server, and one that never answers ------------------------------------------------

TEST(DoctorWithoutServer, SaysWhereItLookedAndThatNothingCanBeRecorded) {
    ScopedRuntimeDir runtime;
    const std::string address = "unix:" + runtime.Path() + "/no-server";
    ScopedVariable server("PULSE_SERVER", address);
    const DoctorRun run = RunDoctorChild({});
    EXPECT_EQ(run.status, 1) << run.Output();
    EXPECT_EQ(run.Line("sound server: ").rfind("sound server: none answers at " + address, 0), 0u)
        << run.Output();
    EXPECT_EQ(run.Line("listening: "), "listening: skipped: there is no output to listen to");
    EXPECT_EQ(run.Line("default output: "), "");
}

// A socket that takes every connection and never says a word.
class SilentServer {
public:
    explicit SilentServer(const std::string &path) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        listening_ = listener_ >= 0 &&
                     bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                     listen(listener_, 8) == 0;
    }
    ~SilentServer() { CloseIfOpen(listener_); }
    bool Listening() const { return listening_; }

private:
    int listener_ = -1;
    bool listening_ = false;
};

TEST(DoctorWithoutServer, AServerThatNeverAnswersHoldsItUpForUnderASecond) {
    ScopedRuntimeDir runtime;
    const std::string path = runtime.Path() + "/silent";
    SilentServer silent(path);
    ASSERT_TRUE(silent.Listening());
    ScopedVariable server("PULSE_SERVER", "unix:" + path);
    const DoctorRun run = RunDoctorChild({"--listen", "1"});
    EXPECT_EQ(run.status, 1) << run.Output();
    EXPECT_EQ(run.Line("sound server: ")
                  .rfind("sound server: the one at unix:" + path +
                             " took the connection but did not answer",
                         0),
              0u)
        << run.Output();
    // The platform's own waits for an answer are 5 s: none of them may be met here.
    EXPECT_LT(run.took, 4s) << run.Output();
}

// --- real servers -------------------------------------------------------------------------

struct ServerCase {
    const char *name;
    AudioServer::Kind kind;
    unsigned rate;
    unsigned suspendAfterSeconds;
    const char *serverLine; // how the server line starts
    const char *outputLine; // how the default output line starts
    const char *outputTail; // what it ends with
};

void PrintTo(const ServerCase &c, std::ostream *out) {
    *out << c.name;
}

class DoctorOnServers : public ::testing::TestWithParam<ServerCase> {};

TEST_P(DoctorOnServers, NamesTheServerAndTheFormatARunRecords) {
    const ServerCase &c = GetParam();
    AudioServer server(c.kind, c.rate, 2, c.suspendAfterSeconds);
    ASSERT_TRUE(server.Ready()) << server.Log();
    ScopedRuntimeDir runtime;
    if (c.suspendAfterSeconds != 0) {
        ASSERT_TRUE(server.WaitForSinkSuspended(AudioServer::kSinkName, true)) << server.Log();
    }
    const DoctorRun run = RunDoctorChild({"--listen=0"});
    EXPECT_EQ(run.Line("sound server: ").rfind(c.serverLine, 0), 0u) << run.Output();
    const std::string output = run.Line("default output: ");
    EXPECT_EQ(output.rfind(c.outputLine, 0), 0u) << run.Output();
    EXPECT_TRUE(output.ends_with(c.outputTail)) << run.Output();
    EXPECT_EQ(run.Line("listening: "), "listening: skipped (--listen 0)");
    if (!DetectorFiresAt(c.rate)) {
        EXPECT_EQ(run.status, 1) << run.Output();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, DoctorOnServers,
    ::testing::Values(
        ServerCase{"PulseAudio", AudioServer::Kind::PulseAudio, 48000, 0,
                   "sound server: PulseAudio ",
                   "default output: thrumlet_null, 48000 Hz, 2 channels, 32-bit float as a run "
                   "records it; ",
                   "idle: open, with nothing playing"},
        ServerCase{"PipeWire", AudioServer::Kind::PipeWire, 48000, 0, "sound server: PipeWire ",
                   "default output: thrumlet_null, 48000 Hz, 2 channels, 32-bit float as a run "
                   "records it",
                   ""},
        ServerCase{
            "Suspended", AudioServer::Kind::PulseAudio, 48000, 1, "sound server: PulseAudio ",
            "default output: thrumlet_null, 48000 Hz",
            "suspended: nothing plays now, which is no fault; it wakes when something plays"},
        ServerCase{"RateThatNeverFires", AudioServer::Kind::PulseAudio, 32000, 0,
                   "sound server: PulseAudio ",
                   "default output: thrumlet_null, 32000 Hz, 2 channels, 32-bit float as a run "
                   "records it: Thrumlet fires only at 44100, 48000, 96000 or 192000 Hz, never at "
                   "32000 Hz; set default-sample-rate = 48000",
                   "then restart PulseAudio (pulseaudio -k)"},
        ServerCase{"RateThatNeverFiresOnPipeWire", AudioServer::Kind::PipeWire, 32000, 0,
                   "sound server: PipeWire ", "default output: thrumlet_null, 32000 Hz",
                   "then restart PipeWire"}),
    [](const auto &info) { return std::string(info.param.name); });

// --- listening ----------------------------------------------------------------------------

enum class Playing { kNothing, kNoise, kTone };

struct ListenCase {
    const char *name;
    Playing playing;
    AudioServer::Kind kind = AudioServer::Kind::PulseAudio;
};

void PrintTo(const ListenCase &c, std::ostream *out) {
    *out << c.name;
}

class DoctorListening : public ::testing::TestWithParam<ListenCase> {
protected:
    DoctorListening() : server(GetParam().kind, 48000, 2) {}

    AudioServer server;
};

// What plays is counted as a run would meet it, and nothing reaches a run active meanwhile: the
// event this process holds, as a run holds it, is never set.
TEST_P(DoctorListening, CountsWhatARunWouldDoAndSetsNoEvent) {
    ASSERT_TRUE(server.Ready()) << server.Log();
    ScopedRuntimeDir runtime;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
    ASSERT_NE(event, nullptr);
    AudioPlayer player(48000, 2);
    ASSERT_TRUE(player.Ready());
    const size_t frames = 48000 * 8; // outlasts the listening and the server's start-up
    if (GetParam().playing == Playing::kNoise)
        player.Play(scan_tool::Noise(48000, 2, double(frames) / 48000, 0.3f).samples);
    else if (GetParam().playing == Playing::kTone)
        player.Play(Sine(frames, 2, 48000, 440, 0.5f));

    const DoctorRun run = RunDoctorChild({"--listen", "3"});
    const std::string line = run.Line("listening: ");
    const Listened counts = CountsOf(line);
    switch (GetParam().playing) {
    case Playing::kNothing:
        EXPECT_TRUE(line.ends_with("nothing is playing; play something and try again"))
            << run.Output();
        break;
    case Playing::kNoise:
        EXPECT_GT(counts.fired, 0) << run.Output();
        EXPECT_GT(counts.pulses, 0) << run.Output();
        // A pulse is 100 ms: at most ten a second, and never more than the packets that fired.
        EXPECT_LE(counts.pulses, 31) << run.Output();
        EXPECT_LE(counts.pulses, counts.fired) << run.Output();
        break;
    case Playing::kTone:
        EXPECT_GT(counts.packets, 0) << run.Output();
        EXPECT_EQ(counts.fired, 0) << run.Output();
        EXPECT_NE(line.find("thrumlet-scan"), std::string::npos) << run.Output();
        break;
    }
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the listening set the event";
    CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(
    Sounds, DoctorListening,
    ::testing::Values(ListenCase{"Nothing", Playing::kNothing},
                      ListenCase{"Noise", Playing::kNoise}, ListenCase{"Tone", Playing::kTone},
                      ListenCase{"NoiseOnPipeWire", Playing::kNoise, AudioServer::Kind::PipeWire}),
    [](const auto &info) { return std::string(info.param.name); });

// Noise playing on a private PulseAudio server, for doctors that listen beside each other or
// while the server dies.
class DoctorListeningToNoise : public ::testing::Test {
protected:
    AudioServer server{AudioServer::Kind::PulseAudio, 48000, 2};
    ScopedRuntimeDir runtime;
    AudioPlayer player{48000, 2};
};

// The server dies while the doctor listens: the capture finds nothing more, as a run's does,
// and the doctor says that the server went, not that nothing plays, and ends in its time.
TEST_F(DoctorListeningToNoise, AsTheServerDiesItSaysTheServerWentAndEndsInTime) {
    ASSERT_TRUE(server.Ready()) << server.Log();
    ASSERT_TRUE(player.Ready());
    player.Play(scan_tool::Noise(48000, 2, 8, 0.3f).samples); // outlasts the listening
    const auto started = Clock::now();
    ChildProcess doctor = StartDoctor({"--listen", "3"});
    ASSERT_TRUE(ReadLine(doctor, 30s)); // the server line: the doctor has its answers
    std::this_thread::sleep_for(1s);
    server.Kill();
    const DoctorRun run = CollectDoctor(doctor, started);
    EXPECT_EQ(run.status, 1) << run.Output();
    EXPECT_EQ(run.Line("listening: "),
              "listening: the sound server went away while listening (it stopped or restarted); a "
              "run started before then hears nothing until Stop, then Start")
        << run.Output();
    EXPECT_LT(run.took, 10s) << run.Output();
}

TEST_F(DoctorListeningToNoise, TwoDoctorsAtOnceEachHearIt) {
    ASSERT_TRUE(server.Ready()) << server.Log();
    ASSERT_TRUE(player.Ready());
    player.Play(scan_tool::Noise(48000, 2, 8, 0.3f).samples); // outlasts the listening
    const auto started = Clock::now();
    ChildProcess first = StartDoctor({"--listen", "3"});
    ChildProcess second = StartDoctor({"--listen", "3"});
    for (ChildProcess *child : {&first, &second}) {
        const DoctorRun run = CollectDoctor(*child, started);
        EXPECT_GT(CountsOf(run.Line("listening: ")).fired, 0) << run.Output();
    }
}

// --- the run ------------------------------------------------------------------------------

class DoctorAndRun : public ::testing::Test {
protected:
    explicit DoctorAndRun(AudioServer::Kind kind = AudioServer::Kind::PulseAudio,
                          unsigned suspendAfterSeconds = 0)
        : server(kind, 48000, 2, suspendAfterSeconds) {}
    void SetUp() override {
        ResetRunState();
        ASSERT_TRUE(server.Ready()) << server.Log();
        ASSERT_FALSE(runtime.Path().empty());
    }
    void TearDown() override {
        StopWithin(EndRun, 5000ms);
        ResetRunState();
    }

    // Runs the doctor until its run line is want (the run's stream may take a moment to be
    // listed), a few times at most; the last run's line otherwise.
    std::string RunLineOnceItIs(const std::string &want) {
        std::string line;
        for (int attempt = 0; attempt < 20; ++attempt) {
            const DoctorRun run = RunDoctorChild({"--listen=0"});
            line = run.lines.size() >= 2 ? run.lines[run.lines.size() - 2] : run.Output();
            if (line == want)
                break;
            std::this_thread::sleep_for(250ms);
        }
        return line;
    }

    std::string Self() const { return "process " + std::to_string(getpid()); }

    AudioServer server;
    ScopedRuntimeDir runtime;
};

TEST_F(DoctorAndRun, NoneActiveSaysSoAndNamesTheFolder) {
    const DoctorRun run = RunDoctorChild({"--listen=0"});
    EXPECT_EQ(run.Line("run: requests"), "run: requests go through the folder " + runtime.Path());
    EXPECT_EQ(run.Line("run: none"), "run: none is active, so thrumlet-rumble has nobody to "
                                     "reach; start Thrumlet and press Start");
}

TEST_F(DoctorAndRun, AnActiveRunIsFoundWithItsRecordingStream) {
    ToggleRun(nullptr);
    EXPECT_EQ(RunLineOnceItIs("run: active in " + Self() +
                              ", recording thrumlet_null, the default output"),
              "run: active in " + Self() + ", recording thrumlet_null, the default output");
}

class DoctorAndRunOnPipeWire : public DoctorAndRun {
protected:
    DoctorAndRunOnPipeWire() : DoctorAndRun(AudioServer::Kind::PipeWire) {}
};

TEST_F(DoctorAndRunOnPipeWire, AnActiveRunIsFoundWithItsRecordingStream) {
    ToggleRun(nullptr);
    const std::string recording =
        "run: active in " + Self() + ", recording thrumlet_null, the default output";
    EXPECT_EQ(RunLineOnceItIs(recording), recording);
}

// A sink that sleeps while the run records it: the run's stream is still the server's.
class DoctorAndRunBesideASleepingSink : public DoctorAndRun,
                                        public ::testing::WithParamInterface<AudioServer::Kind> {
protected:
    DoctorAndRunBesideASleepingSink() : DoctorAndRun(GetParam(), 1) {}
};

TEST_P(DoctorAndRunBesideASleepingSink, FindsTheRunsStream) {
    ToggleRun(nullptr);
    ASSERT_TRUE(server.WaitForSinkSuspended(AudioServer::kSinkName, true)) << server.Log();
    const std::string recording =
        "run: active in " + Self() + ", recording thrumlet_null, the default output";
    EXPECT_EQ(RunLineOnceItIs(recording), recording);
}

INSTANTIATE_TEST_SUITE_P(Servers, DoctorAndRunBesideASleepingSink,
                         ::testing::Values(AudioServer::Kind::PulseAudio,
                                           AudioServer::Kind::PipeWire),
                         [](const auto &info) { return std::string(KindName(info.param)); });

TEST_F(DoctorAndRun, ARunWhoseServerRestartedHasNoStreamAndStopStartMendsIt) {
    ToggleRun(nullptr);
    const std::string recording =
        "run: active in " + Self() + ", recording thrumlet_null, the default output";
    ASSERT_EQ(RunLineOnceItIs(recording), recording);
    ASSERT_TRUE(server.Restart()) << server.Log();
    const std::string lost = "run: active in " + Self() +
                             ", but the sound server has no recording stream of it (the server "
                             "restarted, or the device went), so no sound reaches it: press "
                             "Stop, then Start";
    EXPECT_EQ(RunLineOnceItIs(lost), lost);
    const DoctorRun run = RunDoctorChild({"--listen=0"});
    EXPECT_EQ(run.status, 1) << run.Output();
    StopWithin([] { ToggleRun(nullptr); }, 5000ms);
    ToggleRun(nullptr);
    EXPECT_EQ(RunLineOnceItIs(recording), recording);
}

TEST_F(DoctorAndRun, ARunThatKeepsToTheOldDefaultIsTold) {
    ToggleRun(nullptr);
    const std::string recording =
        "run: active in " + Self() + ", recording thrumlet_null, the default output";
    ASSERT_EQ(RunLineOnceItIs(recording), recording);
    ASSERT_TRUE(server.AddSink("thrumlet_other", 48000, 2)) << server.Log();
    ASSERT_TRUE(server.SetDefaultSink("thrumlet_other")) << server.Log();
    const std::string old = "run: active in " + Self() +
                            ", recording thrumlet_null, but the default output is now "
                            "thrumlet_other: press Stop, then Start";
    EXPECT_EQ(RunLineOnceItIs(old), old);
}

// The folder the events live in as the user may find it: a runtime folder others may enter,
// which is passed over for the private fallback, and a fallback that another user made first in
// the shared temporary folder, where no run can make its event.
struct FolderCase {
    const char *name;
    bool openRuntime;       // XDG_RUNTIME_DIR a folder of mode 0755
    bool foreignFallback;   // TMPDIR/thrumlet-<uid> made by another user
    const char *folderTail; // after "run: requests go through the folder {fallback}"
    const char *runLine;    // the line after it ({fallback} for the folder)
};

void PrintTo(const FolderCase &c, std::ostream *out) {
    *out << c.name;
}

class DoctorRunFolder : public ::testing::TestWithParam<FolderCase> {};

constexpr uid_t kAnotherUser = 65534;

TEST_P(DoctorRunFolder, NamesTheFolderAndWhatStandsInItsWay) {
    const FolderCase &c = GetParam();
    if (c.foreignFallback && geteuid() != 0)
        GTEST_SKIP() << "making another user's folder needs root";
    ScratchDir scratch;
    const std::string open = scratch.path + "/open";
    const std::string fallback = scratch.path + "/thrumlet-" + std::to_string(geteuid());
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), c.openRuntime ? 0755 : 0700), 0);
    if (c.foreignFallback) {
        ASSERT_EQ(mkdir(fallback.c_str(), 0700), 0);
        ASSERT_EQ(chown(fallback.c_str(), kAnotherUser, kAnotherUser), 0);
    }
    ScopedVariable runtime("XDG_RUNTIME_DIR", open);
    ScopedVariable temporary("TMPDIR", scratch.path);
    ScopedVariable server("PULSE_SERVER", "unix:" + scratch.path + "/no-server");
    const DoctorRun run = RunDoctorChild({"--listen=0"});
    const std::string folder = c.openRuntime ? fallback : open;
    const std::string folderLine = run.Line("run: requests");
    EXPECT_EQ(folderLine,
              "run: requests go through the folder " + folder +
                  (c.openRuntime ? ", as $XDG_RUNTIME_DIR was passed over: the folder " + open +
                                       " is open to other users (mode 0755); it must "
                                       "be yours alone"
                                 : "") +
                  c.folderTail)
        << run.Output();
    std::string want = c.runLine;
    if (const size_t at = want.find("{fallback}"); at != std::string::npos)
        want.replace(at, std::strlen("{fallback}"), fallback);
    const auto at = std::find(run.lines.begin(), run.lines.end(), folderLine);
    ASSERT_NE(at, run.lines.end()) << run.Output();
    ASSERT_NE(at + 1, run.lines.end()) << run.Output();
    EXPECT_EQ(*(at + 1), want) << run.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, DoctorRunFolder,
    ::testing::Values(
        FolderCase{"OpenRuntimeFolder", true, false, " (not there yet: a run makes it)",
                   "run: none is active, so thrumlet-rumble has nobody to reach; start Thrumlet "
                   "and press Start"},
        FolderCase{"AnotherUsersFallback", true, true, "",
                   "run: the event cannot be opened: the folder {fallback} belongs to another "
                   "user (uid 65534); no run can use it until it is removed"}),
    [](const auto &info) { return std::string(info.param.name); });

// --- the exit status in-process, where this process's virtual pad is seen ------------------

// The report of RunDoctor in this process, its stdout caught in a file.
DoctorRun RunDoctorHere(const std::vector<std::string> &arguments) {
    DoctorRun run;
    ScratchDir scratch;
    const std::string path = scratch.path + "/out";
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    FILE *out = std::fopen(path.c_str(), "w");
    if (!out || saved < 0)
        return run;
    dup2(fileno(out), STDOUT_FILENO);
    std::vector<std::string> words{"thrumlet-doctor"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    run.status = RunDoctor(int(argv.size()), argv.data());
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(out);
    std::ifstream text(path);
    for (std::string line; std::getline(text, line);)
        run.lines.push_back(line);
    return run;
}

struct StatusCase {
    const char *name;
    unsigned rate;
    int status;
    const char *lastLine;
};

void PrintTo(const StatusCase &c, std::ostream *out) {
    *out << c.name;
}

class DoctorStatus : public ::testing::TestWithParam<StatusCase> {};

// With a server and a pad with motors, the rate alone decides.
TEST_P(DoctorStatus, ZeroOnlyWhenNothingStandsInTheWay) {
    AudioServer server(AudioServer::Kind::PulseAudio, GetParam().rate, 2);
    ASSERT_TRUE(server.Ready()) << server.Log();
    ScopedRuntimeDir runtime;
    VirtualPad pad;
    ASSERT_TRUE(pad.Attached());
    const DoctorRun run = RunDoctorHere({"--listen=0"});
    EXPECT_EQ(run.status, GetParam().status) << run.Output();
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), GetParam().lastLine) << run.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Rates, DoctorStatus,
    ::testing::Values(StatusCase{"Fires", 48000, 0, "doctor: nothing stands in the way of a pulse"},
                      StatusCase{"NeverFires", 32000, 1,
                                 "doctor: 1 problem stands in the way of a pulse"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
