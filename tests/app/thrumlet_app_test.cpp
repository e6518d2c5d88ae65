/*
 * Runs the application object's startup in two ways. One test calls InitInstance in this process,
 * where it blocks until a callback clicks Exit in the modal window, and then checks the result and
 * that no top-level widget is left. The other starts the built executable as a child process for
 * each termination signal and expects a normal exit with code 0.
 */
#include <csignal>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QProcess>
#include <QPushButton>

#include "resource.h"
#include "thrumlet_app.h"
#include "thrumlet_dlg.h"
#include "window_test_support.h"

namespace {

TEST(ApplicationStartUp, RunsTheMainWindowModallyAndReturnsWhenItEnds) {
    auto *app = static_cast<CThrumletApp *>(QCoreApplication::instance());
    BOOL result = TRUE;
    ASSERT_TRUE(AnswerModal<CThrumletDlg>([&] { result = app->InitInstance(); },
                                          [](CThrumletDlg *dlg) {
                                              EXPECT_TRUE(dlg->isVisible());
                                              EXPECT_FALSE(dlg->windowIcon().isNull());
                                              QTest::mouseClick(dlg->Item(IDOK), Qt::LeftButton);
                                          }));
    EXPECT_EQ(result, FALSE);
    EXPECT_EQ(QCoreApplication::organizationName(), "Local AppWizard-Generated Applications");
    EXPECT_EQ(QCoreApplication::applicationVersion(), "1.1.0.0");
    EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
}

// True once pid catches SIGTERM, that is once the window is up and listening.
bool CatchesSigterm(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // Signal n is bit n - 1 of this hexadecimal mask, and stoull skips the tab after the label.
    // With SIGTERM as 15, a mask of 4000 shifted right by 14 gives 1, while a mask of 2 gives 0.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    // An unreadable status file also ends here, so a caller that polls simply tries again.
    return false;
}

TEST(ApplicationProcess, TerminationSignalsEndItCleanly) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(environment);
        app.start(THRUMLET_EXECUTABLE, {});
        ASSERT_TRUE(app.waitForStarted(10000));
        // A signal sent before the handler is in place would kill the child by default action and
        // show up as CrashExit.
        ASSERT_TRUE(QTest::qWaitFor([&] { return CatchesSigterm(app.processId()); }, 20000));
        kill(static_cast<pid_t>(app.processId()), signal);
        ASSERT_TRUE(app.waitForFinished(20000)) << strsignal(signal);
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << strsignal(signal);
        EXPECT_EQ(app.exitCode(), 0) << strsignal(signal);
    }
}

} // namespace
