#pragma once
// The main window shown and active for each test, the window menu as a user opens it, and every
// way a user or the session can leave the window.

#include <csignal>
#include <functional>
#include <ostream>

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QPushButton>
#include <QWindow>

#include "checks/run_state_reset.h"
#include "resource.h"
#include "thrumlet_dlg.h"
#include "window_test_support.h"

class MainWindow : public testing::Test {
public:
    void SetUp() override {
        ResetRunState();
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    }

    // Opens the window menu as a right-click does, or as the Menu key does (the window system
    // turns that key into a keyboard context-menu request).
    QMenu *OpenContextMenu(QContextMenuEvent::Reason reason = QContextMenuEvent::Mouse) {
        const QPoint pos = dlg.rect().center();
        QContextMenuEvent event(reason, pos, dlg.mapToGlobal(pos));
        QApplication::sendEvent(&dlg, &event);
        QMenu *menu = dlg.SystemMenu();
        return QTest::qWaitFor([&] { return menu->isVisible(); }, 5000) ? menu : nullptr;
    }

    // Chooses the item of the window menu whose text is text, with the mouse, as a user would.
    void ChooseFromContextMenu(const QString &text) {
        QMenu *menu = OpenContextMenu();
        ASSERT_NE(menu, nullptr);
        QAction *action = FindAction(menu, text);
        ASSERT_NE(action, nullptr) << text.toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    }

    CThrumletDlg dlg;
};

// One way out of the main window. The signals reach it only where the test has called
// CloseOnTerminationSignals.
struct WayOut {
    const char *name;
    std::function<void(MainWindow &)> leave;
};

inline void PrintTo(const WayOut &wayOut, std::ostream *out) {
    *out << wayOut.name;
}

inline const WayOut kWaysOut[] = {
    {"ExitButton", [](MainWindow &w) { QTest::mouseClick(w.dlg.Item(IDOK), Qt::LeftButton); }},
    {"EnterOnExit",
     [](MainWindow &w) {
         w.dlg.Item(IDOK)->setFocus();
         QTest::keyClick(w.dlg.Item(IDOK), Qt::Key_Return);
     }},
    {"CloseBox", [](MainWindow &w) { w.dlg.windowHandle()->close(); }},
    {"WindowMenuClose", [](MainWindow &w) { w.ChooseFromContextMenu(QStringLiteral("&Close")); }},
    {"Sigterm", [](MainWindow &) { std::raise(SIGTERM); }},
    {"Sigint", [](MainWindow &) { std::raise(SIGINT); }},
    {"Sighup", [](MainWindow &) { std::raise(SIGHUP); }},
};

inline std::string WayOutName(const testing::TestParamInfo<WayOut> &info) {
    return info.param.name;
}
