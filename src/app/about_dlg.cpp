/*
 * Lays out the About box from template rectangles in dialog units. The font is set first, the base
 * units are measured from it, and the window and its children are then sized with those units, so
 * the box grows with the font. The children have the dialog as parent, which deletes them.
 */
#include "about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "app_icon.h"
#include "dialog_units.h"

namespace {
// The IDD_ABOUTBOX template, in dialog units.
const QSize kDialogSize(207, 62);
const QRect kIconRect(14, 14, 20, 20);
const QRect kVersionRect(42, 14, 114, 8);
const QRect kCopyrightRect(42, 26, 158, 8);
const QRect kOkRect(150, 41, 50, 14);
} // namespace

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent) {
    // A fixed-size box with a title and a close button only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("About Thrumlet"));
    setFont(DialogFont());
    // Measured after setFont; taken earlier, the units would belong to another font and the texts
    // might not fit their rectangles.
    const DialogBaseUnits base = DialogBaseUnitsOf(font());
    setFixedSize(DialogUnitsToPixels(kDialogSize, base));

    const QRect iconRect = DialogUnitsToPixels(kIconRect, base);
    // Horizontal and vertical units differ, so 20 by 20 units need not be square: base units of 6
    // and 13 give 30 by 33 pixels, and the icon is drawn at 30.
    const int iconSize = qMin(iconRect.width(), iconRect.height());
    auto *icon = new QLabel(this);
    icon->setGeometry(iconRect);
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    icon->setPixmap(LoadAppIcon().pixmap(iconSize, iconSize));

    auto *version = new QLabel(QStringLiteral("Thrumlet, Version " THRUMLET_VERSION), this);
    version->setTextFormat(Qt::PlainText);
    version->setGeometry(DialogUnitsToPixels(kVersionRect, base));

    auto *copyright =
        new QLabel(QStringLiteral("Copyright (C) 2016 The Thrumlet developers"), this);
    copyright->setTextFormat(Qt::PlainText);
    copyright->setGeometry(DialogUnitsToPixels(kCopyrightRect, base));

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(DialogUnitsToPixels(kOkRect, base));
    ok->setDefault(true);
    ok->setFocus();
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
