#include "run/run_controller.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "app/resource.h"
#include "checks/run_checks.h"
#include "checks/run_state_reset.h"
#include "checks/waiting.h"
#include "doubles/call_log.h"
#include "doubles/coreaudio_double.h"
#include "doubles/mmcss_double.h"
#include "doubles/xinput_double.h"
#include "real_parts/rumble_record.h"
#include "real_parts/scoped_runtime_dir.h"
#include "real_parts/virtual_pad.h"
#include "run/run_state.h"

namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

constexpr auto kBound = 5s;
// Ample for a pulse worker that has sent its off command to be back in its wait.
constexpr auto kBackInItsWait = 50ms;
constexpr WORD kFull = 65535;

// The window's side of SetDlgItemTextW: records every text with how many platform calls had been
// made when it was set.
class RecordingDialog final : public DialogItems {
public:
    struct Text {
        int id;
        std::wstring text;
        size_t callsBefore;
    };

    explicit RecordingDialog(const CallLog &log) : log_(log) {}

    BOOL SetItemText(int id, const wchar_t *text) override {
        texts.push_back({id, text, log_.Calls().size()});
        return TRUE;
    }

    std::vector<std::wstring> ButtonTexts() const {
        std::vector<std::wstring> button;
        for (const Text &t : texts)
            if (t.id == IDC_START_STOP)
                button.push_back(t.text);
        return button;
    }

    std::vector<Text> texts;

private:
    const CallLog &log_;
};

bool Present(HANDLE handle) {
    return handle != INVALID_HANDLE_VALUE && handle != nullptr;
}

// Stereo float frames whose first channel swings +1, -1, -1, +1: one detection at 48000.
ScriptedCoreAudio::Packet JumpPacket() {
    return ScriptedCoreAudio::FloatPacket({1, 1, -1, -1, -1, -1, 1, 1}, 2);
}

class RunControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRunState();
        pad.Plug(0);
        audio.SetMixFormat(ScriptedCoreAudio::FloatFormat(2, 48000));
    }
    void TearDown() override {
        pad.Release();      // a pulse worker held by a test that failed half-way goes on
        StopWithin(EndRun); // and no worker is left behind
        ResetRunState();
    }

    // Polls of the capture stream made so far plus count: the capture worker is running.
    void WaitForCapturePolls(int count = 1) {
        ASSERT_TRUE(
            log.WaitFor("GetNextPacketSize", log.Count("GetNextPacketSize") + count, kBound))
            << "the capture worker does not poll";
    }

    // Runs a stop off the test thread and fails the test if it has not returned within the
    // bound; a pulse worker stuck with running still set is then released so the test can end.
    void StopWithin(const std::function<void()> &stop) {
        std::future<void> stopped = std::async(std::launch::async, stop);
        if (stopped.wait_for(kBound) != std::future_status::ready) {
            ADD_FAILURE() << "the stop did not return";
            g_runState.running = 0;
            SetEvent(g_runState.vibEvent.load());
            SetEvent(g_runState.stopEvent.load());
        }
        stopped.get();
    }

    std::vector<WORD> MotorStrengths() const {
        std::vector<WORD> strengths;
        for (const ScriptedXInput::Command &command : pad.Commands())
            strengths.push_back(command.left);
        return strengths;
    }

    ScopedRuntimeDir runtime;
    CallLog log;
    ScriptedCoreAudio audio{log};
    ScriptedMmcss scheduler{log};
    ScriptedXInput pad;
    RecordingDialog dialog{log};
};

TEST_F(RunControllerTest, StartThenStopLeavesEverythingIdleAndTheButtonReadingStart) {
    ToggleRun(&dialog);

    EXPECT_EQ(g_runState.running.load(), 1);
    EXPECT_EQ(g_runState.captureEnabled.load(), 1);
    EXPECT_TRUE(Present(g_runState.vibEvent.load()));
    EXPECT_TRUE(Present(g_runState.captureThread.load()));
    EXPECT_TRUE(Present(g_runState.vibrationThread.load()));
    ASSERT_EQ(dialog.texts.size(), 1u);
    EXPECT_EQ(dialog.texts[0].callsBefore, 0u) << "the button was relabelled after the probe";
    // The probe ran to its end on this thread before any worker started.
    const std::vector<CallLog::Call> calls = log.Calls();
    const Names probe = {"CoCreateInstance", "GetDefaultAudioEndpoint", "Activate",
                         "GetMixFormat",     "Release(enumerator)",     "Release(device)",
                         "Release(client)"};
    ASSERT_GE(calls.size(), probe.size());
    for (size_t i = 0; i < probe.size(); ++i) {
        EXPECT_EQ(calls[i].name, probe[i]);
        EXPECT_EQ(calls[i].thread, std::this_thread::get_id());
    }
    WaitForCapturePolls();

    StopWithin([this] { ToggleRun(&dialog); });

    EXPECT_TRUE(RunIsIdle());
    EXPECT_EQ(dialog.ButtonTexts(), (std::vector<std::wstring>{L"Stop", L"Start"}));
    // The button read "Start" before the capture worker was told to stop its stream.
    const Names names = log.Names();
    const auto streamStop = std::find(names.begin(), names.end(), "Stop");
    ASSERT_NE(streamStop, names.end());
    EXPECT_LE(dialog.texts.back().callsBefore, size_t(streamStop - names.begin()))
        << "the button was relabelled after the stop sequence";
    // Stop returned after the capture worker had stopped its stream and released everything.
    EXPECT_EQ(log.Count("Stop"), 1);
    EXPECT_EQ(log.Names().back(), "Release(capture)");
    EXPECT_EQ(audio.LiveObjects(), 0);
    EXPECT_EQ(scheduler.Outstanding(), 0);
    EXPECT_EQ(log.Misuses(), Names{});
}

TEST_F(RunControllerTest, StopsNeverProducePulsesAndLeaveTheMotorsAtZero) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ToggleRun(&dialog);
        WaitForCapturePolls();
        StopWithin([this] { ToggleRun(&dialog); });
        EXPECT_TRUE(RunIsIdle());
    }

    const std::vector<WORD> strengths = MotorStrengths();
    EXPECT_EQ(std::count(strengths.begin(), strengths.end(), kFull), 0);
    // The capture worker sets the motors to 0 as it ends.
    EXPECT_EQ(strengths, std::vector<WORD>(3, 0));
}

TEST_F(RunControllerTest, EndRunWhileIdleWaitsForAndClosesNothing) {
    StopWithin(EndRun);
    EXPECT_TRUE(RunIsIdle());

    ToggleRun(&dialog);
    WaitForCapturePolls();
    StopWithin([this] { ToggleRun(&dialog); });
    const size_t callsAfterRun = log.Calls().size();
    const size_t commandsAfterRun = pad.Commands().size();

    StopWithin(EndRun);

    EXPECT_TRUE(RunIsIdle());
    EXPECT_EQ(log.Calls().size(), callsAfterRun);
    EXPECT_EQ(pad.Commands().size(), commandsAfterRun);
    EXPECT_EQ(dialog.ButtonTexts(), (std::vector<std::wstring>{L"Stop", L"Start"}));
}

TEST_F(RunControllerTest, EndRunDuringARunStopsAndJoinsBothWorkers) {
    ToggleRun(&dialog);
    WaitForCapturePolls();

    StopWithin(EndRun);

    EXPECT_TRUE(RunIsIdle());
    EXPECT_EQ(log.Names().back(), "Release(capture)");
    EXPECT_EQ(audio.LiveObjects(), 0);
    EXPECT_EQ(dialog.ButtonTexts(), std::vector<std::wstring>{L"Stop"});
}

TEST_F(RunControllerTest, StartStopStartProbesTwiceAndReadsStop) {
    audio.SetMixFormat(ScriptedCoreAudio::FloatFormat(2, 44100));
    ToggleRun(&dialog);
    WaitForCapturePolls();
    StopWithin([this] { ToggleRun(&dialog); });
    audio.SetMixFormat(ScriptedCoreAudio::FloatFormat(0, 96000));

    ToggleRun(&dialog);

    EXPECT_EQ(dialog.ButtonTexts(), (std::vector<std::wstring>{L"Stop", L"Start", L"Stop"}));
    EXPECT_EQ(g_runState.running.load(), 1);
    EXPECT_EQ(g_runState.sampleRate.load(), 96000u);
    EXPECT_EQ(g_runState.channels.load(), 2);
    int probes = 0;
    for (const CallLog::Call &call : log.Calls())
        probes += call.name == "GetMixFormat" && call.thread == std::this_thread::get_id();
    EXPECT_EQ(probes, 2);
    WaitForCapturePolls();
}

TEST_F(RunControllerTest, FailedProbeKeepsTheFormatAndStillStartsBothWorkers) {
    g_runState.channels = 6;
    g_runState.sampleRate = 44100;
    g_runState.bitsPerSample = 16;
    audio.FailCall("GetDefaultAudioEndpoint", E_NOTFOUND, 1); // the probe's; the worker's succeeds

    ToggleRun(&dialog);

    EXPECT_EQ(dialog.ButtonTexts(), std::vector<std::wstring>{L"Stop"});
    EXPECT_EQ(g_runState.channels.load(), 6);
    EXPECT_EQ(g_runState.sampleRate.load(), 44100u);
    EXPECT_EQ(g_runState.bitsPerSample.load(), 16);
    EXPECT_TRUE(Present(g_runState.captureThread.load()));
    EXPECT_TRUE(Present(g_runState.vibrationThread.load()));
    WaitForCapturePolls();
}

// With the real pulse worker answering the event.
class RunControllerWithPulseWorkerTest : public RunControllerTest {};

TEST_F(RunControllerWithPulseWorkerTest, ExitDuringAPulseReturnsOnlyAfterTheOffCommand) {
    audio.QueuePacket(JumpPacket());
    ToggleRun(&dialog);
    ASSERT_TRUE(pad.WaitForCommands(1, kBound)) << "the detected jump gave no pulse";
    const ScriptedXInput::Command on = pad.Commands().front();
    ASSERT_EQ(on.left, kFull);

    StopWithin(EndRun);
    const auto returned = std::chrono::steady_clock::now();

    EXPECT_TRUE(RunIsIdle());
    const std::vector<ScriptedXInput::Command> commands = pad.Commands();
    EXPECT_EQ(commands.back().left, 0);
    EXPECT_GE(returned - on.at, 100ms);
    // The pulse's own "off" comes after its 100 ms, not only the capture worker's.
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                            [&](const auto &c) { return c.left == 0 && c.at - on.at >= 100ms; }));
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const auto &c) { return c.left == kFull; }),
              1);
}

TEST_F(RunControllerWithPulseWorkerTest, AStopWakingTheWaitingWorkerGivesNoPulse) {
    ToggleRun(&dialog);
    SetEvent(g_runState.vibEvent.load());
    ASSERT_TRUE(pad.WaitForCommands(2, kBound)) << "one set of the event gave no full pulse";
    // The worker back in its wait: only the stop's own set can end it there. (A worker still
    // short of its wait would end by itself on seeing running cleared.)
    std::this_thread::sleep_for(kBackInItsWait);

    StopWithin([this] { ToggleRun(&dialog); });

    EXPECT_TRUE(RunIsIdle());
    const std::vector<WORD> strengths = MotorStrengths();
    // The pulse, then the capture worker's 0 as it ends.
    EXPECT_EQ(strengths, (std::vector<WORD>{kFull, 0, 0}));
}

// A request that is pending when the stop comes (from the detector or another process) is not
// served: the pulse in progress ends with its "off" and the worker ends after it.
TEST_F(RunControllerWithPulseWorkerTest, ARequestPendingAtTheStopGivesNoFurtherPulse) {
    pad.Hold(kFull);
    ToggleRun(&dialog);
    SetEvent(g_runState.vibEvent.load());
    ASSERT_TRUE(pad.WaitForCommands(1, kBound)) << "one set of the event gave no pulse";
    SetEvent(g_runState.vibEvent.load()); // pending while the worker is held inside its "on"

    std::future<void> stop = std::async(std::launch::async, [this] { ToggleRun(&dialog); });
    // The stop is under way once the capture worker is joined; the pulse worker is still held.
    EXPECT_TRUE(
        WaitFor([] { return g_runState.captureThread.load() == INVALID_HANDLE_VALUE; }, kBound));
    pad.Release();
    ASSERT_EQ(stop.wait_for(kBound), std::future_status::ready) << "the stop did not return";
    stop.get();

    EXPECT_TRUE(RunIsIdle());
    // The held pulse with its "off"; the capture worker's 0 as it ends came while it was held.
    EXPECT_EQ(MotorStrengths(), (std::vector<WORD>{kFull, 0, 0}));
}

// Without a usable stop event (as a failed creation leaves it) the pulse worker sees the stop in
// running alone, which the stop therefore clears before it joins the worker.
TEST_F(RunControllerWithPulseWorkerTest, AStopWithoutItsStopEventEndsThePulseWorkerThroughRunning) {
    ToggleRun(&dialog);
    CloseHandle(g_runState.stopEvent.load());
    g_runState.stopEvent = nullptr;
    // One pulse, after which the worker waits without the stop event.
    SetEvent(g_runState.vibEvent.load());
    ASSERT_TRUE(pad.WaitForCommands(2, kBound)) << "one set of the event gave no full pulse";
    std::this_thread::sleep_for(kBackInItsWait);

    StopWithin([this] { ToggleRun(&dialog); });

    EXPECT_TRUE(RunIsIdle());
    EXPECT_EQ(MotorStrengths(), (std::vector<WORD>{kFull, 0, 0}));
}

TEST_F(RunControllerWithPulseWorkerTest, StopJoinsTheCaptureWorkerFirstAndClosesTheEventLast) {
    pad.Hold(kFull);
    audio.QueuePacket(JumpPacket());
    ToggleRun(&dialog);
    ASSERT_TRUE(pad.WaitForCommands(1, kBound)) << "the detected jump gave no pulse";

    // The pulse worker is held inside its "on" command; the capture worker ends freely.
    std::future<void> stop = std::async(std::launch::async, [this] { ToggleRun(&dialog); });
    const bool captureJoined =
        WaitFor([] { return g_runState.captureThread.load() == INVALID_HANDLE_VALUE; }, kBound);
    const bool pulseWorkerKept = g_runState.vibrationThread.load() != INVALID_HANDLE_VALUE;
    // A stop that closed an event between its two joins would do so right after the first.
    const bool eventsKept = !WaitFor(
        [] {
            return g_runState.vibEvent.load() == INVALID_HANDLE_VALUE ||
                   g_runState.stopEvent.load() == INVALID_HANDLE_VALUE;
        },
        200ms);
    pad.Release();
    ASSERT_EQ(stop.wait_for(kBound), std::future_status::ready) << "the stop did not return";
    stop.get();

    EXPECT_TRUE(captureJoined) << "the capture worker was not joined while the pulse worker ran";
    EXPECT_TRUE(pulseWorkerKept) << "the pulse worker was joined first";
    EXPECT_TRUE(eventsKept) << "an event was closed before the pulse worker had ended";
    EXPECT_TRUE(RunIsIdle());
    // The held pulse still ended with its own "off".
    EXPECT_EQ(MotorStrengths().back(), 0);
}

TEST_F(RunControllerWithPulseWorkerTest, StartStillStartsBothWorkersWhenTheEventCannotBeCreated) {
    const std::string eventPath = runtime.EventPath("VIB_EVENT");
    ASSERT_EQ(symlink("/dev/null", eventPath.c_str()), 0);

    ToggleRun(&dialog);

    EXPECT_EQ(dialog.ButtonTexts(), std::vector<std::wstring>{L"Stop"});
    EXPECT_EQ(g_runState.vibEvent.load(), nullptr);
    ASSERT_TRUE(Present(g_runState.captureThread.load()));
    ASSERT_TRUE(Present(g_runState.vibrationThread.load()));
    WaitForCapturePolls();
    DWORD pulseWorker = 0;
    EXPECT_TRUE(GetExitCodeThread(g_runState.vibrationThread.load(), &pulseWorker));
    EXPECT_EQ(pulseWorker, STILL_ACTIVE);

    StopWithin([this] { ToggleRun(&dialog); });

    EXPECT_TRUE(RunIsIdle());
}

// The real controller service, with SDL's virtual pads; audio and scheduler scripted.
class RunControllerWithRealPadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRunState();
        audio.SetMixFormat(ScriptedCoreAudio::FloatFormat(2, 48000));
    }
    void TearDown() override {
        StopWithin(EndRun, kBound);
        ResetRunState();
    }

    // One run from Start to Stop, stopped once the capture worker polls and until holds.
    void OneRun(const std::function<bool()> &until = [] { return true; }) {
        ToggleRun(nullptr);
        ASSERT_TRUE(log.WaitFor("GetNextPacketSize", log.Count("GetNextPacketSize") + 1, kBound))
            << "the capture worker does not poll";
        EXPECT_TRUE(WaitFor(until, kBound));
        StopWithin([] { ToggleRun(nullptr); }, kBound);
        ASSERT_TRUE(RunIsIdle());
    }

    // The service seats a new pad in the lowest free slot at its next call.
    static void Seat() {
        XINPUT_STATE state;
        XInputGetState(0, &state);
    }

    ScopedRuntimeDir runtime;
    CallLog log;
    ScriptedCoreAudio audio{log};
    ScriptedMmcss scheduler{log};
};

TEST_F(RunControllerWithRealPadsTest, ThePadFoundInOneRunIsUsedInTheNext) {
    auto leaving = std::make_unique<VirtualPad>();
    Seat();
    VirtualPad kept;
    Seat();
    leaving->Detach();

    // The capture worker's "off" as it ends finds the pad in slot 1.
    OneRun();
    ASSERT_EQ(g_runState.padSlot.load(), 1);

    // A pad that arrives in the freed slot 0 meanwhile does not take over.
    VirtualPad latecomer;
    Seat();
    audio.QueuePacket(JumpPacket());
    OneRun([&] { return CountOn(kept.Rumbles()) + CountOn(latecomer.Rumbles()) > 0; });

    EXPECT_EQ(g_runState.padSlot.load(), 1);
    EXPECT_EQ(CountOn(kept.Rumbles()), 1u) << "the next run's pulse missed the pad found before";
    EXPECT_TRUE(latecomer.Rumbles().empty());
}

} // namespace
