// The mix-format probe and the capture worker against Wine's own WASAPI, on a private sound
// server of the test's: the system's component runtime hands out Wine's device enumerator (this
// program routes no class to itself), whose loopback stream records the server's default sink.
// Only the controller is scripted (service_hooks.h): Wine offers none. Each test wants a process
// of its own, as CTest runs them: Wine keeps the mix format a process first read.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/resource.h"
#include "audio/loopback_capture.h"
#include "checks/run_checks.h"
#include "checks/waiting.h"
#include "run/run_controller.h"
#include "run/run_state.h"
#include "service_hooks.h"
#include "sound_server.h"

namespace {

using namespace std::chrono_literals;

// Generous: on a loaded machine Wine may take seconds to open a stream or end a thread.
constexpr auto kBound = std::chrono::milliseconds(60s);

struct SinkFormat {
    unsigned rate;
    unsigned channels;
};

std::string FormatName(const ::testing::TestParamInfo<SinkFormat> &info) {
    return std::to_string(info.param.rate) + "Hz" + std::to_string(info.param.channels) + "ch";
}

// A run's state reset before and after, and a server of the test's own; the format is the
// parameter where the fixture is a table.
template <typename Base> class OnPrivateServer : public Base {
protected:
    void SetUp() override {
        ResetRunState();
        ForgetPadCommands();
    }
    void TearDown() override {
        if (worker_) {
            g_runState.captureEnabled = 0;
            EXPECT_EQ(WaitForSingleObject(worker_, DWORD(kBound.count())), WAIT_OBJECT_0)
                << "the capture worker did not end";
            CloseHandle(worker_);
        }
        if (event_)
            CloseHandle(event_);
        ResetRunState();
    }

    void StartServer(SinkFormat format) {
        format_ = format;
        const std::string failure = server_.Start(format.rate, format.channels);
        ASSERT_EQ(failure, "") << "no sound server";
    }

    // The capture worker alone, on its own thread, in a run armed as the controller arms it
    // (the format probed, an event of its own in place of the named one), its stream open.
    void StartCaptureWorker() {
        ASSERT_EQ(ProbeMixFormat(nullptr), 0);
        ASSERT_NO_FATAL_FAILURE(ArmAndStartWorker());
        WaitForLoopbackStream();
    }

    void ArmAndStartWorker() {
        event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(event_, nullptr);
        g_runState.vibEvent = event_;
        g_runState.running = 1;
        g_runState.captureEnabled = 1;
        worker_ = CreateThread(nullptr, 0, CaptureThreadProc, nullptr, 0, &workerId_);
        ASSERT_NE(worker_, nullptr);
    }

    void WaitForLoopbackStream() {
        ASSERT_TRUE(WaitFor([&] { return server_.RecordingStreams() == 1; }, kBound))
            << "the capture worker's loopback stream never appeared on the server";
    }

    // The worker's exit code once it has ended within the bound; a failure otherwise.
    DWORD WorkerExitCode(HANDLE worker) {
        EXPECT_EQ(WaitForSingleObject(worker, DWORD(kBound.count())), WAIT_OBJECT_0)
            << "the capture worker did not end";
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(worker, &code));
        return code;
    }

    std::string Clip(const char *name, const float *pattern, size_t patternFrames) const {
        // A quarter of a second: a few dozen packets.
        return WriteClip(name, pattern, patternFrames, format_.rate / 4, format_.channels);
    }

    SoundServer server_;
    SinkFormat format_{};
    HANDLE event_ = nullptr;
    HANDLE worker_ = nullptr;
    DWORD workerId_ = 0;
};

// The last vibration command, which must exist, sets both motors to 0.
::testing::AssertionResult MotorsEndAtZero() {
    const std::vector<PadCommand> commands = PadCommands();
    if (commands.empty())
        return ::testing::AssertionFailure() << "no vibration command at all";
    const PadCommand &last = commands.back();
    if (last.left != 0 || last.right != 0)
        return ::testing::AssertionFailure()
               << "the last command set the motors to " << last.left << " and " << last.right;
    return ::testing::AssertionSuccess();
}

using MixFormat = OnPrivateServer<::testing::TestWithParam<SinkFormat>>;

TEST_P(MixFormat, ProbeCopiesTheDefaultSinksRateChannelsAndFloatSamples) {
    ASSERT_NO_FATAL_FAILURE(StartServer(GetParam()));
    ASSERT_EQ(ProbeMixFormat(nullptr), 0);
    EXPECT_EQ(g_runState.sampleRate.load(), GetParam().rate);
    EXPECT_EQ(g_runState.channels.load(), int32_t(GetParam().channels));
    EXPECT_EQ(g_runState.bitsPerSample.load(), 32);
}

INSTANTIATE_TEST_SUITE_P(Sinks, MixFormat,
                         ::testing::Values(SinkFormat{48000, 2}, SinkFormat{44100, 2},
                                           SinkFormat{48000, 6}, SinkFormat{44100, 6}),
                         FormatName);

using CaptureWorker = OnPrivateServer<::testing::TestWithParam<SinkFormat>>;

TEST_P(CaptureWorker, FiringPatternPlayedSetsTheEventAndAPlainToneDoesNot) {
    ASSERT_NO_FATAL_FAILURE(StartServer(GetParam()));
    ASSERT_NO_FATAL_FAILURE(StartCaptureWorker());

    // A tone of a quarter of full scale, ten frames to a period: single zero crossings only.
    const float tone[] = {0.0f,   0.147f,  0.238f,  0.238f,  0.147f,
                          -0.01f, -0.147f, -0.238f, -0.238f, -0.147f};
    ASSERT_TRUE(server_.Play(Clip("tone.raw", tone, 10))) << "the tone did not play";
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_TIMEOUT) << "a plain tone set the event";

    // Full-scale swings out and back on consecutive frames; with an odd period the swing comes
    // at both frame parities, so a packet may start anywhere.
    const float jumps[] = {1.0f, -1.0f, -1.0f, 1.0f, 0.5f};
    ASSERT_TRUE(server_.Play(Clip("jumps.raw", jumps, 5))) << "the jumps did not play";
    EXPECT_EQ(WaitForSingleObject(event_, DWORD(kBound.count())), WAIT_OBJECT_0)
        << "the played jumps never set the event";
}

INSTANTIATE_TEST_SUITE_P(Sinks, CaptureWorker,
                         ::testing::Values(SinkFormat{48000, 2}, SinkFormat{44100, 6}), FormatName);

using CaptureStop = OnPrivateServer<::testing::Test>;

TEST_F(CaptureStop, IsHonouredWithinOnePollAndLeavesNoStreamOnTheServer) {
    ASSERT_NO_FATAL_FAILURE(StartServer({48000, 2}));
    ASSERT_NO_FATAL_FAILURE(StartCaptureWorker());
    // The stop comes while the worker sleeps between two polls: it must end after that sleep
    // and the packets then ready, without beginning another.
    std::atomic<long> pollsAtStop{-1};
    RunInNextSleepOf(workerId_, [&] {
        g_runState.captureEnabled = 0;
        pollsAtStop = SleepsBegunBy(workerId_);
    });
    EXPECT_EQ(WorkerExitCode(worker_), 1u);
    ASSERT_NE(pollsAtStop.load(), -1) << "the worker ended without sleeping once more";
    EXPECT_EQ(SleepsBegunBy(workerId_), pollsAtStop.load()) << "the worker slept again";
    EXPECT_TRUE(WaitFor([&] { return server_.RecordingStreams() == 0; }, kBound))
        << "the loopback stream stayed on the server";
    EXPECT_TRUE(MotorsEndAtZero());
}

// The session's runtime folder holds no server until a test starts one: Wine then finds no
// output device at all.
using NoSoundServer = OnPrivateServer<::testing::Test>;

TEST_F(NoSoundServer, ProbeFailsLeavingTheFormatAndTheWorkerEndsAtOnceWithTheMotorsAtZero) {
    g_runState.channels = 6;
    g_runState.sampleRate = 96000;
    g_runState.bitsPerSample = 24;
    EXPECT_EQ(ProbeMixFormat(nullptr), -1);
    EXPECT_EQ(g_runState.channels.load(), 6);
    EXPECT_EQ(g_runState.sampleRate.load(), 96000u);
    EXPECT_EQ(g_runState.bitsPerSample.load(), 24);

    ASSERT_NO_FATAL_FAILURE(ArmAndStartWorker());
    EXPECT_EQ(WorkerExitCode(worker_), DWORD(-1));
    EXPECT_EQ(SleepsBegunBy(workerId_), 0) << "the worker polled a stream it never opened";
    EXPECT_TRUE(MotorsEndAtZero());
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_TIMEOUT);
}

INT_PTR CALLBACK PlainDialog(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

// Whether the sink plays when the server goes: with nothing playing no packet is pending, so only
// the untested packet-size query meets the dead stream and the worker must poll on; while a clip
// plays, packets are, and which call meets the dead stream first is Wine's affair.
struct Loss {
    const char *name;
    bool playing;
    bool sinkOnly; // only the sink goes, the server stays
};

class ServerGone : public OnPrivateServer<::testing::TestWithParam<Loss>> {
protected:
    void SetUp() override {
        OnPrivateServer::SetUp();
        dialog_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                                     PlainDialog, 0);
        ASSERT_NE(dialog_, nullptr);
    }
    void TearDown() override {
        EndRun();
        DestroyWindow(dialog_);
        OnPrivateServer::TearDown();
    }

    std::wstring ButtonText() const {
        wchar_t text[32] = {};
        GetDlgItemTextW(dialog_, IDC_START_STOP, text, 32);
        return text;
    }

    // A click on Start/Stop, on the window's own thread as a click comes; a watcher fails the
    // test if it has not returned within bound, and then helps a stuck worker out of its loop.
    void ToggleRunWithin(std::chrono::milliseconds bound) {
        std::atomic<bool> returned{false};
        std::thread watcher([&] {
            if (!WaitFor([&] { return returned.load(); }, bound)) {
                ADD_FAILURE() << "Stop did not return within " << bound.count() << " ms";
                g_runState.captureEnabled = 0;
            }
        });
        ToggleRun(dialog_);
        returned = true;
        watcher.join();
    }

    HWND dialog_ = nullptr;
};

TEST_P(ServerGone, WorkerEndsAtAFailedCallOrPollsOnAndTheRunStopsWithinOnePoll) {
    ASSERT_NO_FATAL_FAILURE(StartServer({48000, 2}));
    ToggleRun(dialog_);
    ASSERT_EQ(ButtonText(), L"Stop");
    ASSERT_NO_FATAL_FAILURE(WaitForLoopbackStream());
    if (GetParam().playing) {
        const float tone[] = {0.1f, 0.2f, 0.1f, -0.1f, -0.2f, -0.1f};
        const std::string clip = WriteClip("long-tone.raw", tone, 6, 48000 * 60, 2);
        ASSERT_TRUE(server_.StartPlaying(clip));
        ASSERT_TRUE(WaitFor([&] { return server_.PlayingStreams() == 1; }, kBound))
            << "the tone never started playing";
        Sleep(100); // a few packets under way
    }
    const HANDLE worker = g_runState.captureThread;
    const DWORD workerId = GetThreadId(worker);
    ForgetPadCommands();

    if (GetParam().sinkOnly) {
        ASSERT_TRUE(server_.RemoveSink()) << "the sink could not be removed";
    } else {
        ASSERT_TRUE(server_.Kill()) << "the sound server outlived SIGKILL";
    }
    // Either a tested call fails and the worker ends, or only the untested packet-size query
    // meets the dead stream and the worker goes on polling: 200 polls, a second, tell which.
    const long pollsAtKill = SleepsBegunBy(workerId);
    ASSERT_TRUE(WaitFor(
        [&] {
            return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0 ||
                   SleepsBegunBy(workerId) - pollsAtKill >= 200;
        },
        kBound))
        << "the capture worker neither ended nor polled on";
    const bool ended = WaitForSingleObject(worker, 0) == WAIT_OBJECT_0;
    RecordProperty("worker", ended ? "ended" : "polled on");
    if (!GetParam().playing) {
        EXPECT_FALSE(ended) << "the worker ended where only the untested packet-size query ran";
    }
    if (ended) {
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(worker, &code));
        EXPECT_EQ(code, DWORD(-1));
        EXPECT_TRUE(MotorsEndAtZero());
    } else {
        const long polls = SleepsBegunBy(workerId);
        EXPECT_TRUE(WaitFor([&] { return SleepsBegunBy(workerId) > polls + 10; }, kBound))
            << "the capture worker stopped polling";
    }
    EXPECT_EQ(ButtonText(), L"Stop");
    EXPECT_EQ(g_runState.running.load(), 1);

    // Counted from the moment Stop clears the flag, not from this line: the click may come many
    // polls later on a loaded machine. The worker may have tested the flag just before, so one
    // more sleep may begin; none after it.
    WatchFlagInSleepsOf(workerId, g_runState.captureEnabled);
    ToggleRunWithin(kBound);
    EXPECT_LE(SleepsBegunAfterClearing(workerId), 1);
    EXPECT_EQ(ButtonText(), L"Start");
    EXPECT_TRUE(RunIsIdle());
    EXPECT_TRUE(MotorsEndAtZero());
}

INSTANTIATE_TEST_SUITE_P(Moments, ServerGone,
                         ::testing::Values(Loss{"SinkIdle", false, false},
                                           Loss{"WhilePlaying", true, false},
                                           Loss{"SinkRemovedWhilePlaying", true, true}),
                         [](const ::testing::TestParamInfo<Loss> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
