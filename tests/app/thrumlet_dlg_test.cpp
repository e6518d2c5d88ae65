/*
 * Drives the main window and the About box with simulated mouse, keyboard and signal input, then
 * checks what is visible and which result the finished signal carries. A modal box blocks the call
 * that opens it, so AnswerModal makes that call and answers the box from a timer. Tests that raise
 * a signal first call CloseOnTerminationSignals on the window. The remaining tests check the
 * icon's position, both as painted and as plain arithmetic, and the return of the earlier signal
 * handler.
 */
#include <csignal>

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QWindow>

#include "about_dlg.h"
#include "checks/run_state_reset.h"
#include "icon_placement.h"
#include "main_window_fixture.h"
#include "resource.h"
#include "termination_signals.h"
#include "thrumlet_dlg.h"
#include "window_test_support.h"

namespace {

TEST_F(MainWindow, ShowsTheTemplateTextsWithTheFocusOnStartStop) {
    EXPECT_EQ(dlg.windowTitle(), "Thrumlet v1.1.0.0");
    struct Expected {
        int id;
        const char *text;
        bool visible;
    };
    for (const Expected &control :
         {Expected{IDC_START_STOP, "Start", true}, Expected{IDOK, "Exit", true},
          Expected{IDCANCEL, "Cancel", false}}) {
        QPushButton *button = dlg.Item(control.id);
        ASSERT_NE(button, nullptr) << control.id;
        EXPECT_EQ(button->text(), control.text);
        EXPECT_EQ(button->isVisible(), control.visible) << control.text;
    }
    EXPECT_EQ(QApplication::focusWidget(), dlg.Item(IDC_START_STOP));
    EXPECT_FALSE(dlg.windowIcon().isNull());
}

TEST_F(MainWindow, SetItemTextRelabelsOnlyItsOwnControls) {
    EXPECT_EQ(SetDlgItemTextW(&dlg, IDC_START_STOP, L"Stop"), TRUE);
    EXPECT_EQ(dlg.Item(IDC_START_STOP)->text(), "Stop");
    EXPECT_EQ(SetDlgItemTextW(&dlg, IDC_START_STOP, L"Start"), TRUE);
    EXPECT_EQ(dlg.Item(IDC_START_STOP)->text(), "Start");
    // None of these ids names a control of this dialog: IDM_ABOUTBOX belongs to a menu item. Each
    // call has to report FALSE.
    for (int unknown : {0, -1, IDC_START_STOP + 1, IDM_ABOUTBOX})
        EXPECT_EQ(SetDlgItemTextW(&dlg, unknown, L"Stop"), FALSE) << unknown;
    EXPECT_EQ(dlg.Item(IDOK)->text(), "Exit");
}

TEST_F(MainWindow, EscapeNeitherClosesNorEnds) {
    QSignalSpy finished(&dlg, &QDialog::finished);
    QTest::keyClick(dlg.Item(IDC_START_STOP), Qt::Key_Escape); // from the focused button
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QTest::keyClick(dlg.windowHandle(), Qt::Key_Escape); // through the window system
    // Delivers anything the key presses left queued, so that a late close would be seen by the
    // checks below.
    QApplication::processEvents();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(finished.count(), 0);
}

// Every way out ends the dialog through the OK handling (OnOK or OnClose), never through the
// dialog's own rejection that a close would otherwise cause.
class MainWindowExit : public MainWindow, public testing::WithParamInterface<WayOut> {};

TEST_P(MainWindowExit, EndsTheDialogThroughTheOkHandling) {
    CloseOnTerminationSignals(&dlg);
    QSignalSpy finished(&dlg, &QDialog::finished);
    GetParam().leave(*this);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }, 5000));
    // Exactly one signal: a way out that ended the dialog twice would fail here, and so would one
    // that merely hid it.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, MainWindowExit, testing::ValuesIn(kWaysOut), WayOutName);

TEST_F(MainWindow, ContextMenuOffersTheWindowMenuWithAbout) {
    QMenu *menu = OpenContextMenu();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    // The ampersands are part of the action text and mark the mnemonics; FindAction compares the
    // whole string, so callers must include them.
    EXPECT_EQ(texts, QStringList({"Mi&nimize", "&Close", "-", "&About Thrumlet..."}));
    EXPECT_EQ(FindAction(menu, "&About Thrumlet...")->data().toUInt(), IDM_ABOUTBOX);
    menu->close();
}

TEST_F(MainWindow, AboutOpensAFreshModalBoxEachTime) {
    // QPointer turns null when its object is destroyed, which lets the test see after the call
    // whether the box was deleted without touching freed memory.
    QPointer<CAboutDlg> first;
    // First with the mouse, closed by OK; then from the Menu key, closed by Escape.
    ASSERT_TRUE(
        AnswerModal<CAboutDlg>([&] { ChooseFromContextMenu(QStringLiteral("&About Thrumlet...")); },
                               [&](CAboutDlg *about) {
                                   first = about;
                                   EXPECT_EQ(about->windowTitle(), "About Thrumlet");
                                   EXPECT_TRUE(about->isModal());
                                   QPushButton *ok = about->findChild<QPushButton *>();
                                   // A failed assertion leaves only this lambda. The box would
                                   // then stay open until AnswerModal rejects it after five
                                   // seconds.
                                   ASSERT_NE(ok, nullptr);
                                   EXPECT_EQ(ok->text(), "OK");
                                   QTest::mouseClick(ok, Qt::LeftButton);
                               }));
    EXPECT_TRUE(first.isNull()) << "the About box outlived its closing";
    EXPECT_TRUE(dlg.isVisible());

    ASSERT_TRUE(AnswerModal<CAboutDlg>(
        [&] {
            QMenu *menu = OpenContextMenu(QContextMenuEvent::Keyboard);
            ASSERT_NE(menu, nullptr);
            QTest::keyClick(menu, Qt::Key_A); // the item's mnemonic
        },
        [&](CAboutDlg *about) { QTest::keyClick(about, Qt::Key_Escape); }));
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(MainWindow, SignalWhileTheAboutBoxIsOpenEndsBoth) {
    // Must come before the raise below, as the default action of SIGTERM would end the whole test
    // process.
    CloseOnTerminationSignals(&dlg);
    QSignalSpy finished(&dlg, &QDialog::finished);
    ASSERT_TRUE(
        AnswerModal<CAboutDlg>([&] { ChooseFromContextMenu(QStringLiteral("&About Thrumlet...")); },
                               [](CAboutDlg *) { std::raise(SIGTERM); }));
    // AnswerModal returns once the About box has ended, and the main window's own end may still be
    // waiting in the event loop. The callback never closes the box itself, so if the signal did
    // not, AnswerModal would report a failure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 5000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
}

TEST(AboutBox, ShowsTheVersionAndCopyrightBesideTheIcon) {
    CAboutDlg about;
    QStringList texts;
    bool hasIcon = false;
    for (const QLabel *label : about.findChildren<QLabel *>()) {
        if (!label->pixmap().isNull())
            hasIcon = true;
        else
            texts << label->text();
    }
    EXPECT_TRUE(hasIcon);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], "Thrumlet, Version 1.1.0.0");
    EXPECT_TRUE(texts[1].startsWith("Copyright")) << texts[1].toStdString();
    EXPECT_TRUE(texts[1].contains("2016")) << texts[1].toStdString();
}

TEST_F(MainWindow, MinimizeFromTheWindowMenuDrawsTheIconCentred) {
    ChooseFromContextMenu(QStringLiteral("Mi&nimize"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.isMinimized(); }, 5000));

    // The dialog's own painting, without its buttons, against the icon drawn where it belongs.
    QImage drawn(dlg.size(), QImage::Format_ARGB32_Premultiplied);
    dlg.render(&drawn, {}, {}, QWidget::DrawWindowBackground);

    const int iconSize = dlg.style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, &dlg);
    QImage expected(dlg.size(), QImage::Format_ARGB32_Premultiplied);
    {
        // The inner block destroys the painter, which finishes the drawing before expected is
        // compared.
        QPainter painter(&expected);
        // A new QImage holds uninitialised pixels, so the whole area has to be filled for the
        // comparison to mean anything.
        painter.fillRect(expected.rect(), dlg.palette().window());
        // Adding 1 before halving puts an odd spare pixel on the left and top: 3 spare pixels give
        // an offset of 2, and 4 give 2 as well.
        const QPoint origin((dlg.width() - iconSize + 1) / 2, (dlg.height() - iconSize + 1) / 2);
        dlg.OnQueryDragIcon().paint(&painter, QRect(origin, QSize(iconSize, iconSize)));
    }
    EXPECT_EQ(drawn, expected);

    // Restored, the dialog draws no icon of its own.
    dlg.showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.isMinimized(); }, 5000));
    dlg.render(&drawn, {}, {}, QWidget::DrawWindowBackground);
    EXPECT_NE(drawn, expected);
}

TEST(IconPlacement, CentresWithTheOddPixelRightAndDownTruncatingTowardZero) {
    struct Case {
        QSize client;
        QPoint origin;
    };
    const QSize icon(32, 32);
    // Each expected coordinate is (client - icon + 1) / 2 in integer arithmetic. For 311 that is
    // 280 / 2 = 140, and for 114 it is 83 / 2 = 41. A client smaller than the icon gives a
    // negative origin: 20 leads to -11 / 2 = -5, where rounding down would give -6.
    for (const Case &c :
         {Case{{311, 114}, {140, 41}}, Case{{32, 32}, {0, 0}}, Case{{33, 33}, {1, 1}},
          Case{{34, 35}, {1, 2}}, Case{{20, 10}, {-5, -10}}})
        EXPECT_EQ(CentredIconOrigin(c.client, icon), c.origin)
            << c.client.width() << "x" << c.client.height();
}

TEST(TerminationSignals, PreviousHandlersReturnWhenTheWindowGoes) {
    struct sigaction before = {};
    // With a null new action, sigaction only reads the current handler and changes nothing.
    sigaction(SIGTERM, nullptr, &before);
    {
        QWidget window;
        CloseOnTerminationSignals(&window);
        struct sigaction during = {};
        sigaction(SIGTERM, nullptr, &during);
        EXPECT_NE(during.sa_handler, before.sa_handler);
    }
    // The window was destroyed at the end of the block above, so this reads the handler left
    // behind after it.
    struct sigaction after = {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

} // namespace
