// One whole session of the application as a person has it: the window shown, Start, a pulse
// asked for by another program, Stop, and the window closed, with every real backend behind it.
// tools/test.sh also runs this session under valgrind's leak check.

#include <chrono>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "checks/run_checks.h"
#include "main_window_fixture.h"
#include "real_parts/audio_server.h"
#include "real_parts/child_process.h"
#include "real_parts/rumble_record.h"
#include "real_parts/virtual_pad.h"
#include "run/run_controller.h"

namespace {

using namespace std::chrono_literals;
using Rumbles = std::vector<VirtualPad::Rumble>;

// Generous: valgrind runs this many times slower than the machine.
constexpr auto kBound = 30s;

class AppSession : public MainWindow {
public:
    void SetUp() override {
        ASSERT_TRUE(server.Ready()) << server.Log();
        ASSERT_TRUE(pad.Attached());
        MainWindow::SetUp();
    }
    void TearDown() override {
        EndRun(); // a test that failed half-way leaves no worker behind
        ResetRunState();
    }

    AudioServer server; // also gives "VIB_EVENT" a private runtime directory
    VirtualPad pad;
};

TEST_F(AppSession, StartARequestedPulseStopAndClose) {
    QPushButton *startStop = dlg.Item(IDC_START_STOP);
    QTest::mouseClick(startStop, Qt::LeftButton);
    EXPECT_EQ(startStop->text(), "Stop");

    ChildProcess tool = StartChild(THRUMLET_RUMBLE_PATH, {});
    EXPECT_EQ(WaitForExit(tool, kBound), 0) << ReadErrors(tool);
    ASSERT_TRUE(pad.WaitUntil([](const Rumbles &got) { return got.size() >= 2; }, kBound))
        << "the request gave no pulse";

    QTest::mouseClick(startStop, Qt::LeftButton);
    EXPECT_EQ(startStop->text(), "Start");
    EXPECT_TRUE(RunIsIdle());

    QSignalSpy finished(&dlg, &QDialog::finished);
    dlg.windowHandle()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 5000));
    EXPECT_TRUE(RunIsIdle());
    const Rumbles rumbles = pad.Rumbles();
    EXPECT_EQ(CountOn(rumbles), 1u);
    EXPECT_EQ(PulseOverlap(rumbles), "");
    EXPECT_TRUE(IsOff(rumbles.back()));
}

} // namespace
