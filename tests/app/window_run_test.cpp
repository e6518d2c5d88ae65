// The window driving real runs: the run controller and both workers, a private sound server
// whose default output a player feeds, and the real controller service with SDL's virtual pad.

#include <chrono>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "about_dlg.h"
#include "checks/run_checks.h"
#include "main_window_fixture.h"
#include "real_parts/audio_player.h"
#include "real_parts/audio_server.h"
#include "real_parts/virtual_pad.h"
#include "run/run_controller.h"
#include "run/run_state.h"
#include "termination_signals.h"

namespace {

using namespace std::chrono_literals;

constexpr uint16_t kFull = 65535;
// An idle null sink may take a second or two to deliver its first packet.
constexpr auto kPulseBound = 10s;

bool Present(HANDLE handle) {
    return handle != INVALID_HANDLE_VALUE && handle != nullptr;
}

class RunningWindow : public MainWindow {
public:
    void SetUp() override {
        ASSERT_TRUE(server.Ready()) << server.Log();
        ASSERT_TRUE(player.Ready());
        ASSERT_TRUE(pad.Attached());
        MainWindow::SetUp();
    }
    void TearDown() override {
        EndRun(); // a test that failed half-way leaves no worker behind
        ResetRunState();
    }

    void ClickStartStop() { QTest::mouseClick(dlg.Item(IDC_START_STOP), Qt::LeftButton); }

    void ExpectActive() {
        EXPECT_EQ(dlg.Item(IDC_START_STOP)->text(), "Stop");
        EXPECT_EQ(g_runState.running.load(), 1);
        EXPECT_EQ(g_runState.captureEnabled.load(), 1);
        EXPECT_TRUE(Present(g_runState.vibEvent.load()));
        EXPECT_TRUE(Present(g_runState.captureThread.load()));
        EXPECT_TRUE(Present(g_runState.vibrationThread.load()));
    }

    // Plays a tenth of a second of sharp jumps and waits for the pulse they start on the pad.
    void ExpectPulseStarts() {
        const size_t before = pad.Rumbles().size();
        player.Play(Jumps(4800, 2));
        for (size_t n = before + 1;; ++n) {
            const std::optional<VirtualPad::Rumble> rumble = pad.WaitForRumble(n, kPulseBound);
            ASSERT_TRUE(rumble) << "no pulse reached the pad\n" << server.Log();
            if (rumble->low == kFull && rumble->high == kFull)
                return;
        }
    }

    AudioServer server; // also gives the run's "VIB_EVENT" a private runtime directory
    AudioPlayer player;
    VirtualPad pad;
};

TEST_F(RunningWindow, StartStopTogglesTheRunAndTheLabel) {
    ClickStartStop();
    ExpectActive();
    ExpectPulseStarts();

    ClickStartStop();
    EXPECT_EQ(dlg.Item(IDC_START_STOP)->text(), "Start");
    EXPECT_TRUE(RunIsIdle());
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(RunningWindow, EachStartProbesTheDefaultOutputAfresh) {
    ClickStartStop();
    EXPECT_EQ(g_runState.channels.load(), 2);
    EXPECT_EQ(g_runState.sampleRate.load(), 48000u);
    ClickStartStop();

    // The second Start finds a mono default output and reads its format. (Its rate is no sign:
    // the server switches the new sink to the rate of the stream that follows it there.)
    ASSERT_TRUE(server.AddSink("mono", 48000, 1)) << server.Log();
    ASSERT_TRUE(server.SetDefaultSink("mono")) << server.Log();
    ClickStartStop();
    EXPECT_EQ(g_runState.channels.load(), 1);
    EXPECT_EQ(g_runState.bitsPerSample.load(), 32);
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
    EXPECT_TRUE(RunIsIdle());
    const std::vector<VirtualPad::Rumble> rumbles = pad.Rumbles();
    ASSERT_FALSE(rumbles.empty());
    EXPECT_EQ(rumbles.back().low, 0);
    EXPECT_EQ(rumbles.back().high, 0);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, RunningWindowExit, testing::ValuesIn(kWaysOut), WayOutName);

} // namespace
