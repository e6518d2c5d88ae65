/*
 * Checks that the main dialog and the About box place their controls where their templates say,
 * once for each of three fonts. The fixture changes the application font before a dialog is built
 * and restores it afterwards; each test then makes a converter from the dialog's own font and
 * compares real geometry with template units. A separate test checks the conversion itself against
 * fixed pixel values, without any dialog.
 */
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>

#include "about_dlg.h"
#include "dialog_units.h"
#include "resource.h"
#include "thrumlet_dlg.h"
#include "window_test_support.h"

namespace {

// Both dialogs laid out from their templates under the desktop font given to the application,
// taken at 8 points whatever size the desktop uses.
class DialogGeometry : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        // Saved before the assertion, because TearDown runs even when SetUp fails there.
        saved = QApplication::font();
        // Qt would quietly substitute another family for a missing one, and the test would then
        // measure the wrong font.
        ASSERT_TRUE(QFontDatabase::hasFamily(GetParam())) << GetParam();
        // The 13 differs on purpose from the 8 points expected of the dialogs, so a dialog that
        // simply took over the application's size would fail.
        QApplication::setFont(QFont(GetParam(), 13));
    }
    void TearDown() override { QApplication::setFont(saved); }

    QFont saved;
};

TEST_P(DialogGeometry, MainDialogFollowsItsTemplate) {
    CThrumletDlg dlg;
    EXPECT_EQ(dlg.font().family(), QString(GetParam()));
    EXPECT_EQ(dlg.font().pointSize(), 8);
    const PixelsPerUnit px(dlg.font());

    EXPECT_EQ(dlg.size(), px(0, 0, 207, 70).size());
    EXPECT_EQ(dlg.Item(IDC_START_STOP)->geometry(), px(7, 7, 193, 38));
    EXPECT_EQ(dlg.Item(IDOK)->geometry(), px(150, 49, 50, 14));
    EXPECT_EQ(dlg.Item(IDCANCEL)->geometry(), px(7, 49, 50, 14));
    EXPECT_TRUE(dlg.Item(IDOK)->isDefault()); // while no other button has the focus

    // Resizing the window leaves every control where the template put it.
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.resize(dlg.size() * 2);
    // The window system may apply the new size later, so the controls are compared only once the
    // dialog really has it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.size() == px(0, 0, 207, 70).size() * 2; }));
    EXPECT_EQ(dlg.Item(IDC_START_STOP)->geometry(), px(7, 7, 193, 38));
    EXPECT_EQ(dlg.Item(IDOK)->geometry(), px(150, 49, 50, 14));
}

TEST_P(DialogGeometry, AboutBoxFollowsItsTemplate) {
    CAboutDlg about;
    EXPECT_EQ(about.font().family(), QString(GetParam()));
    EXPECT_EQ(about.font().pointSize(), 8);
    const PixelsPerUnit px(about.font());

    EXPECT_EQ(about.size(), px(0, 0, 207, 62).size());
    EXPECT_EQ(about.minimumSize(), about.maximumSize()) << "the About box has a fixed frame";
    QList<QRect> labels;
    // The comparison below depends on order: findChildren lists the labels in the order of the
    // dialog's children.
    for (const QLabel *label : about.findChildren<QLabel *>())
        labels << label->geometry();
    EXPECT_EQ(labels, QList<QRect>({px(14, 14, 20, 20), px(42, 14, 114, 8), px(42, 26, 158, 8)}));
    EXPECT_EQ(about.findChild<QPushButton *>()->geometry(), px(150, 41, 50, 14));
}

INSTANTIATE_TEST_SUITE_P(Fonts, DialogGeometry,
                         testing::Values("DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // Test names may not contain spaces, so "DejaVu Sans Mono" becomes
                             // DejaVuSansMono.
                             QString name = info.param;
                             return name.remove(' ').toStdString();
                         });

TEST(DialogUnits, RoundToNearestPixel) {
    // The classic 8-point dialog font measures 6 by 13 pixels.
    const DialogBaseUnits base{6, 13};
    struct Case {
        QRect units;
        QRect pixels;
    };
    for (const Case &c :
         {Case{{7, 7, 193, 38}, {11, 11, 290, 62}}, Case{{150, 49, 50, 14}, {225, 80, 75, 23}},
          Case{{42, 26, 158, 8}, {63, 42, 237, 13}}, Case{{0, 0, 0, 0}, {}}})
        EXPECT_EQ(DialogUnitsToPixels(c.units, base), c.pixels);
    // Sizes round the same way: 310.5 gives 311 and 113.75 gives 114.
    EXPECT_EQ(DialogUnitsToPixels(QSize(207, 70), base), QSize(311, 114));
}

} // namespace
