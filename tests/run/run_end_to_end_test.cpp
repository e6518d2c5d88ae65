// Whole runs with every real backend: the run controller and both workers, a private sound
// server whose default sink a player feeds, and SDL's virtual pad behind the controller service.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include "audio/loopback_capture.h"
#include "checks/process_footprint.h"
#include "checks/run_checks.h"
#include "checks/run_state_reset.h"
#include "checks/signals.h"
#include "checks/waiting.h"
#include "platform/xinput.h"
#include "real_parts/audio_player.h"
#include "real_parts/audio_server.h"
#include "real_parts/rumble_record.h"
#include "real_parts/scoped_runtime_dir.h"
#include "real_parts/virtual_pad.h"
#include "run/run_controller.h"
#include "run/run_state.h"

namespace {

using namespace std::chrono_literals;
using Rumbles = std::vector<VirtualPad::Rumble>;

// An idle sink can take a second or two to deliver its first packet; a loaded machine more.
constexpr auto kBound = 10s;
constexpr auto kStopBound = 5000ms;
constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;
// Start/Stop toggles against the real server; fewer in the sanitizer builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRealToggles = 100;
#else
constexpr int kRealToggles = 200;
#endif

class RunEndToEndTest : public ::testing::Test {
protected:
    explicit RunEndToEndTest(AudioServer::Kind kind = AudioServer::Kind::PulseAudio,
                             unsigned suspendAfterSeconds = 0)
        : server(kind, kRate, kChannels, suspendAfterSeconds) {}

    void SetUp() override {
        ResetRunState();
        ASSERT_TRUE(server.Ready()) << server.Log();
        ASSERT_FALSE(runtime.Path().empty());
        ASSERT_TRUE(pad.Attached());
    }
    void TearDown() override {
        StopWithin(EndRun, kStopBound); // a test that failed half-way leaves no worker behind
        ResetRunState();
    }

    // Plays one jump after steady sound, followed by 300 ms of steady sound or of exact zeros,
    // until it starts a pulse; nullopt if it never does. A packet that splits the jump hides it
    // from the detector, and a stream that has only just started may not deliver yet: a missed
    // jump is played again, a few times at most.
    std::optional<VirtualPad::Rumble> PlayJumpUntilPulse(AudioPlayer &player,
                                                         bool zerosAfter = false) {
        const unsigned channels = player.Channels();
        const std::vector<float> sound =
            Then(Then(Level(4800, channels), OneJump(channels)),
                 zerosAfter ? Silence(14400, channels) : Level(14400, channels));
        for (int attempt = 0; attempt < 5; ++attempt) {
            const size_t before = pad.Rumbles().size();
            auto pulsed = [&](const Rumbles &got) {
                return std::any_of(got.begin() + before, got.end(), IsOn);
            };
            player.Play(sound);
            // Missed only once the whole sound was played and had time to be captured.
            if (pad.WaitUntil(pulsed, 1s) ||
                (player.WaitUntilPlayed(kBound) && pad.WaitUntil(pulsed, 1s))) {
                const Rumbles got = pad.Rumbles();
                return *std::find_if(got.begin() + before, got.end(), IsOn);
            }
        }
        return std::nullopt;
    }

    AudioServer server;
    ScopedRuntimeDir runtime; // after the server, which points the variable at its own place
    VirtualPad pad;
};

class RunEndToEnd : public RunEndToEndTest,
                    public ::testing::WithParamInterface<AudioServer::Kind> {
protected:
    RunEndToEnd() : RunEndToEndTest(GetParam()) {}
};

// Whatever follows the jump, steady sound or exact zeros, the pulse runs its course: its own
// "off" after 100 ms ends it.
TEST_P(RunEndToEnd, AJumpInThePlayedSoundGivesOneWholePulse) {
    AudioPlayer player(kRate, kChannels, {}, AudioPlayer::kWholeSignalAhead);
    ASSERT_TRUE(player.Ready());
    player.Play(Level(4800, kChannels)); // the sink plays before the run begins
    ToggleRun(nullptr);

    for (bool zerosAfter : {false, true}) {
        SCOPED_TRACE(zerosAfter ? "zeros after the jump" : "steady sound after the jump");
        const size_t before = pad.Rumbles().size();
        const std::optional<VirtualPad::Rumble> on = PlayJumpUntilPulse(player, zerosAfter);
        ASSERT_TRUE(on) << "the jump gave no pulse\n" << server.Log();
        ASSERT_TRUE(pad.WaitUntil([](const Rumbles &got) { return IsOff(got.back()); }));
        const Rumbles rumbles = pad.Rumbles();
        EXPECT_EQ(CountOn(Rumbles(rumbles.begin() + before, rumbles.end())), 1u);
        EXPECT_EQ(rumbles.back().sender, on->sender);
        EXPECT_GE(rumbles.back().at - on->at, 100ms);
    }

    StopWithin([] { ToggleRun(nullptr); }, kStopBound);
    EXPECT_TRUE(RunIsIdle());
    EXPECT_EQ(CountOn(pad.Rumbles()), 2u);
    EXPECT_EQ(PulseOverlap(pad.Rumbles()), "");
    EXPECT_TRUE(IsOff(pad.Rumbles().back()));
}

// A pulse asked for through the event lasts its 100 ms whether nothing plays or an application
// plays exact zeros: the capture worker never cuts it.
TEST_P(RunEndToEnd, AskedForPulsesLastTheirWholeLengthInDigitalSilence) {
    for (bool zerosPlayed : {false, true}) {
        SCOPED_TRACE(zerosPlayed ? "exact zeros played" : "nothing played");
        std::optional<AudioPlayer> player;
        if (zerosPlayed) {
            player.emplace(kRate, kChannels, std::string(), AudioPlayer::kWholeSignalAhead);
            ASSERT_TRUE(player->Ready());
            player->Play(Silence(kRate * 4, kChannels));
        }
        ToggleRun(nullptr);
        // Time for the stream to deliver its first packets, and pulses spread over a second.
        std::this_thread::sleep_for(1s);
        for (int pulse = 0; pulse < 4; ++pulse) {
            const size_t before = pad.Rumbles().size();
            SetEvent(g_runState.vibEvent.load());
            ASSERT_TRUE(pad.WaitUntil([&](const Rumbles &got) { return got.size() >= before + 2; }))
                << "a set of the event gave no whole pulse";
            const Rumbles got = pad.Rumbles();
            ASSERT_TRUE(IsOn(got[before]));
            ASSERT_TRUE(IsOff(got[before + 1]));
            EXPECT_EQ(got[before + 1].sender, got[before].sender) << "cut by another thread";
            EXPECT_GE(got[before + 1].at - got[before].at, 90ms);
            std::this_thread::sleep_for(200ms);
        }
        StopWithin([] { ToggleRun(nullptr); }, kStopBound);
        EXPECT_TRUE(RunIsIdle());
        EXPECT_EQ(PulseOverlap(pad.Rumbles()), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RunEndToEnd,
                         ::testing::Values(AudioServer::Kind::PulseAudio,
                                           AudioServer::Kind::PipeWire),
                         [](const ::testing::TestParamInfo<AudioServer::Kind> &info) {
                             return KindName(info.param);
                         });

// Sinks that suspend after a second of idling, as on a desktop.
class RunEndToEndSleepingSink : public RunEndToEndTest,
                                public ::testing::WithParamInterface<AudioServer::Kind> {
protected:
    RunEndToEndSleepingSink() : RunEndToEndTest(GetParam(), 1) {}
};

TEST_P(RunEndToEndSleepingSink, TheSinkSleepsDuringARunAndTheNextJumpStillGivesItsPulse) {
    ToggleRun(nullptr);
    for (int sleep = 0; sleep < 2; ++sleep) {
        SCOPED_TRACE(sleep);
        // Nothing plays: the run does not keep the sink awake.
        ASSERT_TRUE(server.WaitForSinkSuspended(AudioServer::kSinkName, true)) << server.Log();
        AudioPlayer player(kRate, kChannels, {}, AudioPlayer::kWholeSignalAhead);
        ASSERT_TRUE(player.Ready());
        ASSERT_TRUE(PlayJumpUntilPulse(player)) << "no pulse after the sink woke\n" << server.Log();
        ASSERT_TRUE(player.WaitUntilPlayed(kBound));
    }
    StopWithin([] { ToggleRun(nullptr); }, kStopBound);
    EXPECT_TRUE(RunIsIdle());
    EXPECT_EQ(PulseOverlap(pad.Rumbles()), "");
    EXPECT_TRUE(IsOff(pad.Rumbles().back()));
}

INSTANTIATE_TEST_SUITE_P(Servers, RunEndToEndSleepingSink,
                         ::testing::Values(AudioServer::Kind::PulseAudio,
                                           AudioServer::Kind::PipeWire),
                         [](const ::testing::TestParamInfo<AudioServer::Kind> &info) {
                             return KindName(info.param);
                         });

using RunEndToEndPulseAudio = RunEndToEndTest;

TEST_F(RunEndToEndPulseAudio, WithoutADefaultSinkTheProbeAndTheCaptureWorkerFail) {
    ASSERT_TRUE(server.RemoveSink(AudioServer::kSinkName));
    ASSERT_TRUE(server.WaitForDefaultSink(""));
    g_runState.channels = 6;
    g_runState.sampleRate = 44100;

    EXPECT_EQ(ProbeMixFormat(nullptr), -1);
    EXPECT_EQ(g_runState.channels.load(), 6);
    EXPECT_EQ(g_runState.sampleRate.load(), 44100u);

    // Motors left running by someone else, so that the worker's "off" shows on the pad.
    XINPUT_VIBRATION full{kFullStrength, kFullStrength};
    ASSERT_EQ(XInputSetState(0, &full), ERROR_SUCCESS);
    ToggleRun(nullptr);
    const HANDLE capture = g_runState.captureThread;
    ASSERT_EQ(WaitForSingleObject(capture, 10000), WAIT_OBJECT_0) << "the capture worker runs on";
    DWORD exitCode = 0;
    ASSERT_TRUE(GetExitCodeThread(capture, &exitCode));
    EXPECT_EQ(exitCode, static_cast<DWORD>(-1));
    Rumbles rumbles = pad.Rumbles();
    ASSERT_EQ(rumbles.size(), 2u);
    EXPECT_TRUE(IsOff(rumbles[1]));
    EXPECT_NE(rumbles[1].sender, std::this_thread::get_id());

    // The run stays active, and its pulse worker still answers the event.
    EXPECT_EQ(g_runState.running.load(), 1);
    SetEvent(g_runState.vibEvent.load());
    ASSERT_TRUE(pad.WaitUntil([](const Rumbles &got) { return got.size() >= 4; }));
    StopWithin([] { ToggleRun(nullptr); }, kStopBound);
    EXPECT_TRUE(RunIsIdle());
    rumbles = pad.Rumbles();
    EXPECT_EQ(rumbles.size(), 4u);
    EXPECT_EQ(PulseOverlap(rumbles), "");
    EXPECT_GE(rumbles[3].at - rumbles[2].at, 100ms);
}

// The capture worker's stream fails with its server or sink. Where only the untested poll of the
// packet size meets the failure the worker goes on polling; any tested call ends it with -1.
// Either way it never ends as after a requested stop.
::testing::AssertionResult CaptureWorkerPollsOrFailed() {
    DWORD exitCode = 0;
    if (!GetExitCodeThread(g_runState.captureThread, &exitCode))
        return ::testing::AssertionFailure() << "no capture worker";
    if (exitCode != STILL_ACTIVE && exitCode != static_cast<DWORD>(-1))
        return ::testing::AssertionFailure() << "the capture worker ended with " << exitCode;
    return ::testing::AssertionSuccess();
}

TEST_F(RunEndToEndPulseAudio, ServerKilledDuringARunThenRestarted) {
    const ProcessFootprint baseline = BaselineFootprint();
    {
        AudioPlayer player(kRate, kChannels);
        ASSERT_TRUE(player.Ready());
        player.Play(Level(4800, kChannels));
        ToggleRun(nullptr);
        ASSERT_TRUE(PlayJumpUntilPulse(player)) << server.Log();
        // Jumps in every packet: pulses back to back and packets pending when the server dies.
        player.Play(Jumps(48000, kChannels));
        ASSERT_TRUE(pad.WaitUntil([](const Rumbles &got) { return CountOn(got) >= 2; }));
        server.Kill();
    }
    EXPECT_TRUE(CaptureWorkerPollsOrFailed());
    EXPECT_EQ(g_runState.running.load(), 1);

    StopWithin([] { ToggleRun(nullptr); }, kStopBound);
    EXPECT_TRUE(RunIsIdle());
    EXPECT_EQ(PulseOverlap(pad.Rumbles()), "");
    EXPECT_TRUE(IsOff(pad.Rumbles().back()));
    // No thread or connection of the run outlives it. (Workers signal their end just before
    // their threads go away.)
    EXPECT_TRUE(WaitFor([&] { return CurrentFootprint() == baseline; }, kStopBound))
        << "now " << ::testing::PrintToString(CurrentFootprint()) << ", before "
        << ::testing::PrintToString(baseline);

    // The next Start, with the server back, captures again.
    ASSERT_TRUE(server.Restart()) << server.Log();
    AudioPlayer player(kRate, kChannels);
    ASSERT_TRUE(player.Ready());
    player.Play(Level(4800, kChannels));
    const size_t before = CountOn(pad.Rumbles());
    ToggleRun(nullptr);
    ASSERT_TRUE(PlayJumpUntilPulse(player)) << "no capture after the restart\n" << server.Log();
    StopWithin([] { ToggleRun(nullptr); }, kStopBound);
    EXPECT_TRUE(RunIsIdle());
    EXPECT_GT(CountOn(pad.Rumbles()), before);
    EXPECT_TRUE(IsOff(pad.Rumbles().back()));
}

TEST_F(RunEndToEndPulseAudio, DefaultSinkRemovedDuringARunThenANewOneAdded) {
    {
        AudioPlayer player(kRate, kChannels);
        ASSERT_TRUE(player.Ready());
        player.Play(Level(4800, kChannels));
        ToggleRun(nullptr);
        ASSERT_TRUE(PlayJumpUntilPulse(player)) << server.Log();
        ASSERT_TRUE(server.RemoveSink(AudioServer::kSinkName));
        ASSERT_TRUE(server.WaitForDefaultSink(""));
    }
    EXPECT_TRUE(CaptureWorkerPollsOrFailed());

    StopWithin([] { ToggleRun(nullptr); }, kStopBound);
    EXPECT_TRUE(RunIsIdle());
    EXPECT_TRUE(IsOff(pad.Rumbles().back()));

    // A new default sink, of another channel count: the next Start probes and captures it.
    ASSERT_TRUE(server.AddSink("fresh", kRate, 1)) << server.Log();
    ASSERT_TRUE(server.SetDefaultSink("fresh")) << server.Log();
    AudioPlayer player(kRate, 1);
    ASSERT_TRUE(player.Ready());
    player.Play(Level(4800, 1));
    const size_t before = CountOn(pad.Rumbles());
    ToggleRun(nullptr);
    EXPECT_EQ(g_runState.channels.load(), 1);
    ASSERT_TRUE(PlayJumpUntilPulse(player)) << "no capture from the new sink\n" << server.Log();
    StopWithin([] { ToggleRun(nullptr); }, kStopBound);
    EXPECT_TRUE(RunIsIdle());
    EXPECT_EQ(CountOn(pad.Rumbles()), before + 1);
    EXPECT_TRUE(IsOff(pad.Rumbles().back()));
}

TEST_F(RunEndToEndPulseAudio, TogglesAtRandomIntervalsLeaveNoConnectionBehind) {
    AudioPlayer player(kRate, kChannels);
    ASSERT_TRUE(player.Ready());
    player.Play(Level(kRate, kChannels));
    const ProcessFootprint baseline = BaselineFootprint();

    // Many stops come while the capture worker is still opening its stream.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> pause(0, 3000);
    for (int toggle = 0; toggle < kRealToggles && !HasFailure(); ++toggle) {
        if (g_runState.running == 0)
            ToggleRun(nullptr);
        else
            StopWithin([] { ToggleRun(nullptr); }, kStopBound);
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    }

    EXPECT_TRUE(RunIsIdle());
    EXPECT_TRUE(WaitFor([&] { return CurrentFootprint() == baseline; }, kStopBound))
        << "now " << ::testing::PrintToString(CurrentFootprint()) << ", before "
        << ::testing::PrintToString(baseline);
    // The server still serves a run.
    ToggleRun(nullptr);
    EXPECT_TRUE(PlayJumpUntilPulse(player)) << server.Log();
}

} // namespace
