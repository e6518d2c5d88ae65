// The window driving real runs: the run controller and both workers, the real controller service
// with SDL's virtual pad, a scripted audio endpoint whose packets the test chooses and a scripted
// scheduler that grants the capture worker its registration.

#include <thread>

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "about_dlg.h"
#include "main_window_fixture.h"
#include "run/run_controller.h"
#include "run/run_state.h"
#include "support/call_log.h"
#include "support/coreaudio_double.h"
#include "support/mmcss_double.h"
#include "support/virtual_pad.h"
#include "termination_signals.h"

namespace {

constexpr uint16_t kFull = 65535;

// XDG_RUNTIME_DIR pointed at a fresh directory while the test lives, so the run's "VIB_EVENT" is
// neither a running Thrumlet's nor another test's.
class PrivateRuntimeDir {
public:
    PrivateRuntimeDir() : previous_(qgetenv("XDG_RUNTIME_DIR")) {
        qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit());
    }
    ~PrivateRuntimeDir() { qputenv("XDG_RUNTIME_DIR", previous_); }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
};

bool Present(HANDLE handle) {
    return handle != INVALID_HANDLE_VALUE && handle != nullptr;
}

// Stereo float frames whose first channel swings +1, -1, -1, +1: one detection.
ScriptedCoreAudio::Packet JumpPacket() {
    return ScriptedCoreAudio::FloatPacket({1, 1, -1, -1, -1, -1, 1, 1}, 2);
}

class RunningWindow : public MainWindow {
public:
    void SetUp() override {
        audio.SetMixFormat(ScriptedCoreAudio::FloatFormat(2, 48000));
        ASSERT_TRUE(pad.Attached());
        MainWindow::SetUp();
    }
    void TearDown() override {
        EndRun(); // a test that failed half-way leaves no worker behind
        ResetRunState();
    }

    void ClickStartStop() { QTest::mouseClick(dlg.Item(IDC_START_STOP), Qt::LeftButton); }

    // Mix-format probes made from the window's thread, that is one per Start.
    int Probes() const {
        int probes = 0;
        for (const CallLog::Call &call : log.Calls())
            if (call.name == "GetMixFormat" && call.thread == std::this_thread::get_id())
                ++probes;
        return probes;
    }

    void ExpectActive() {
        EXPECT_EQ(dlg.Item(IDC_START_STOP)->text(), "Stop");
        EXPECT_EQ(g_runState.running.load(), 1);
        EXPECT_EQ(g_runState.captureEnabled.load(), 1);
        EXPECT_TRUE(Present(g_runState.vibEvent.load()));
        EXPECT_TRUE(Present(g_runState.captureThread.load()));
        EXPECT_TRUE(Present(g_runState.vibrationThread.load()));
    }

    void ExpectIdle() {
        EXPECT_EQ(g_runState.running.load(), 0);
        EXPECT_EQ(g_runState.captureEnabled.load(), 0);
        EXPECT_EQ(g_runState.vibEvent.load(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(g_runState.captureThread.load(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(g_runState.vibrationThread.load(), INVALID_HANDLE_VALUE);
    }

    // Waits for the pulse that one jump in the sound starts on the pad.
    void ExpectPulseStarts() {
        const size_t before = pad.Rumbles().size();
        audio.QueuePacket(JumpPacket());
        for (size_t n = before + 1;; ++n) {
            const std::optional<VirtualPad::Rumble> rumble = pad.WaitForRumble(n);
            ASSERT_TRUE(rumble) << "no pulse reached the pad";
            if (rumble->low == kFull && rumble->high == kFull)
                return;
        }
    }

    PrivateRuntimeDir runtime;
    CallLog log;
    ScriptedCoreAudio audio{log};
    ScriptedMmcss scheduler{log};
    VirtualPad pad;
};

TEST_F(RunningWindow, StartStopTogglesTheRunAndTheLabel) {
    ClickStartStop();
    ExpectActive();
    ExpectPulseStarts();

    ClickStartStop();
    EXPECT_EQ(dlg.Item(IDC_START_STOP)->text(), "Start");
    ExpectIdle();
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(RunningWindow, StartStopStartProbesTwiceAndReadsStop) {
    ClickStartStop();
    ClickStartStop();
    ClickStartStop();
    EXPECT_EQ(Probes(), 2);
    ExpectActive();
}

TEST_F(RunningWindow, EscapeLeavesTheRunGoing) {
    ClickStartStop();
    QSignalSpy finished(&dlg, &QDialog::finished);
    QTest::keyClick(dlg.Item(IDC_START_STOP), Qt::Key_Escape);
    QTest::keyClick(dlg.windowHandle(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(finished.count(), 0);
    ExpectActive();
    ExpectPulseStarts();
}

TEST_F(RunningWindow, AboutBoxLeavesTheRunGoing) {
    ClickStartStop();
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        ASSERT_TRUE(AnswerModal<CAboutDlg>(
            [&] { ChooseFromContextMenu(QStringLiteral("&About Thrumlet...")); },
            [&](CAboutDlg *about) {
                ExpectActive();
                ExpectPulseStarts(); // vibration goes on behind the About box
                about->accept();
            }));
        ExpectActive();
    }
}

// Leaving while a pulse is under way stops both workers before the window goes, and the pulse
// ends with both motors off.
class RunningWindowExit : public RunningWindow, public testing::WithParamInterface<WayOut> {};

TEST_P(RunningWindowExit, StopsTheRunAndLeavesThePadOff) {
    CloseOnTerminationSignals(&dlg);
    ClickStartStop();
    ExpectPulseStarts();
    QSignalSpy finished(&dlg, &QDialog::finished);

    GetParam().leave(*this);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 5000));

    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
    ExpectIdle();
    const std::vector<VirtualPad::Rumble> rumbles = pad.Rumbles();
    ASSERT_FALSE(rumbles.empty());
    EXPECT_EQ(rumbles.back().low, 0);
    EXPECT_EQ(rumbles.back().high, 0);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, RunningWindowExit, testing::ValuesIn(kWaysOut), WayOutName);

} // namespace
