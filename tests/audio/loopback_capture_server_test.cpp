// The probe and the capture worker against a private sound server, with SDL's virtual pad behind
// the controller service: what the worker reports and leaves on the pad when a run stops it and
// when its server dies under it.

#include <gtest/gtest.h>

#include <chrono>

#include "audio/loopback_capture.h"
#include "checks/run_state_reset.h"
#include "checks/signals.h"
#include "platform/xinput.h"
#include "real_parts/audio_player.h"
#include "real_parts/audio_server.h"
#include "real_parts/rumble_record.h"
#include "real_parts/virtual_pad.h"
#include "run/run_state.h"

namespace {

using namespace std::chrono_literals;
using Rumbles = std::vector<VirtualPad::Rumble>;

// An idle sink can take a second or two to deliver its first packet; a loaded machine more.
constexpr DWORD kBoundMs = 10000;

class CaptureAgainstServer : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRunState();
        ASSERT_TRUE(server.Ready()) << server.Log();
        ASSERT_TRUE(player.Ready());
        ASSERT_TRUE(pad.Attached());
        event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        g_runState.vibEvent = event;
        g_runState.running = 1;
    }
    void TearDown() override {
        g_runState.captureEnabled = 0;
        if (worker) {
            WaitForSingleObject(worker, kBoundMs);
            CloseHandle(worker);
        }
        CloseHandle(event);
        ResetRunState();
    }

    void StartWorker() {
        ASSERT_EQ(ProbeMixFormat(nullptr), 0) << server.Log();
        g_runState.captureEnabled = 1;
        worker = CreateThread(nullptr, 0, CaptureThreadProc, nullptr, 0, nullptr);
        ASSERT_NE(worker, nullptr);
    }

    // Plays sharp jumps until the worker's detector sets the event: the stream delivers.
    ::testing::AssertionResult JumpsAreDetected() {
        for (int attempt = 0; attempt < 10; ++attempt) {
            player.Play(Jumps(4800, 2));
            if (WaitForSingleObject(event, 1000) == WAIT_OBJECT_0)
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no jump was detected\n" << server.Log();
    }

    // Starts the motors from the test's thread, so that the worker's own "off" shows on the pad.
    void MotorsOn() {
        XINPUT_VIBRATION full{kFullStrength, kFullStrength};
        ASSERT_EQ(XInputSetState(0, &full), ERROR_SUCCESS);
    }

    // Requests the stop and returns the worker's exit code once it has ended.
    DWORD StopAndJoin() {
        g_runState.captureEnabled = 0;
        EXPECT_EQ(WaitForSingleObject(worker, kBoundMs), WAIT_OBJECT_0) << "the worker runs on";
        DWORD exitCode = 0;
        EXPECT_TRUE(GetExitCodeThread(worker, &exitCode));
        return exitCode;
    }

    // The worker's "off" reached the pad after the test's "on", and was its last command.
    ::testing::AssertionResult WorkerSilencedTheMotors() {
        const Rumbles rumbles = pad.Rumbles();
        if (rumbles.empty() || !IsOff(rumbles.back()))
            return ::testing::AssertionFailure() << "the motors were left running";
        if (rumbles.back().sender == std::this_thread::get_id())
            return ::testing::AssertionFailure() << "the test's own command";
        return ::testing::AssertionSuccess();
    }

    AudioServer server;
    AudioPlayer player;
    VirtualPad pad;
    HANDLE event = nullptr;
    HANDLE worker = nullptr;
};

TEST_F(CaptureAgainstServer, RequestedStopEndsWithOneAndTheMotorsOff) {
    StartWorker();
    EXPECT_EQ(g_runState.channels.load(), 2);
    EXPECT_EQ(g_runState.sampleRate.load(), 48000u);
    EXPECT_EQ(g_runState.bitsPerSample.load(), 32);
    ASSERT_TRUE(JumpsAreDetected());
    player.Play(Level(48000, 2)); // sound that never fires while the motors run
    MotorsOn();

    EXPECT_EQ(StopAndJoin(), 1u);
    EXPECT_TRUE(WorkerSilencedTheMotors());
}

TEST_F(CaptureAgainstServer, DeadServerEndsTheWorkerWithMinusOneAndTheMotorsOff) {
    StartWorker();
    ASSERT_TRUE(JumpsAreDetected());
    MotorsOn();
    player.Play(Jumps(48000, 2)); // packets pending when the server dies

    // A tested call that meets the dead stream ends the worker at once; where only the untested
    // poll of the packet size does, it polls on until stopped and then fails to stop the stream.
    // Never does it end as after a clean stop.
    server.Kill();

    EXPECT_EQ(StopAndJoin(), static_cast<DWORD>(-1));
    EXPECT_TRUE(WorkerSilencedTheMotors());
}

} // namespace
