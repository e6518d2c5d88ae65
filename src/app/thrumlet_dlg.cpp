#include "thrumlet_dlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

#include "about_dlg.h"
#include "app_icon.h"
#include "dialog_units.h"
#include "icon_placement.h"
#include "resource.h"
#include "run/run_controller.h"

namespace {
// The IDD_MAIN template, in dialog units.
const QSize kDialogSize(207, 70);

struct ButtonTemplate {
    int id;
    const char *text;
    QRect dialogUnits;
    bool visible;
};

const ButtonTemplate kButtons[] = {
    {IDC_START_STOP, "Start", QRect(7, 7, 193, 38), true},
    {IDOK, "Exit", QRect(150, 49, 50, 14), true},
    {IDCANCEL, "Cancel", QRect(7, 49, 50, 14), false},
};
} // namespace

CThrumletDlg::CThrumletDlg(QWidget *parent) : QDialog(parent), m_hIcon(LoadAppIcon()) {
    CreateFromTemplate();
    OnInitDialog();
    ConnectMessageMap();
}

void CThrumletDlg::CreateFromTemplate() {
    // A normal top-level window (listed on the taskbar) with a resizable frame, a title, a
    // window menu and a minimise button, but no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Thrumlet v" THRUMLET_VERSION));
    setFont(DialogFont());
    const DialogBaseUnits base = DialogBaseUnitsOf(font());
    resize(DialogUnitsToPixels(kDialogSize, base));

    // No layout: the controls keep their template positions when the window is resized.
    for (const ButtonTemplate &button : kButtons) {
        auto *control = new QPushButton(QString::fromUtf8(button.text), this);
        control->setGeometry(DialogUnitsToPixels(button.dialogUnits, base));
        control->setVisible(button.visible);
        if (button.id == IDC_START_STOP)
            m_startStop = control;
        else if (button.id == IDOK)
            m_ok = control;
        else
            m_cancel = control;
    }
    m_ok->setDefault(true);
}

bool CThrumletDlg::OnInitDialog() {
    // The window menu: the window's own Minimize and Close, then About.
    if (windowFlags() & Qt::WindowSystemMenuHint) {
        m_sysMenu = new QMenu(this);
        m_sysMenu->addAction(QStringLiteral("Mi&nimize"), this, &QWidget::showMinimized);
        m_sysMenu->addAction(QStringLiteral("&Close"), this, &QWidget::close);
        m_sysMenu->addSeparator();
        m_sysMenu->addAction(QStringLiteral("&About Thrumlet..."))->setData(IDM_ABOUTBOX);
    }

    setWindowIcon(m_hIcon);

    // The first tab stop takes the focus.
    m_startStop->setFocus();
    return true;
}

QPushButton *CThrumletDlg::Item(int id) const {
    switch (id) {
    case IDC_START_STOP:
        return m_startStop;
    case IDOK:
        return m_ok;
    case IDCANCEL:
        return m_cancel;
    }
    return nullptr;
}

BOOL CThrumletDlg::SetItemText(int id, const wchar_t *text) {
    QPushButton *control = Item(id);
    if (!control || !text)
        return FALSE;
    control->setText(QString::fromWCharArray(text));
    return TRUE;
}

// Minimize and Close carry their own connections; only the commands added to the window menu
// are handled here.
void CThrumletDlg::OnSysCommand(QAction *command) {
    if ((command->data().toUInt() & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout(this);
        dlgAbout.exec();
    }
}

void CThrumletDlg::OnPaint(QPaintEvent *event) {
    if (!isMinimized()) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter dc(this);
    // Erase behind the icon, then draw it centred at the desktop's large-icon size.
    dc.fillRect(rect(), palette().window());
    const int iconSize = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
    const QPoint origin = CentredIconOrigin(rect().size(), QSize(iconSize, iconSize));
    m_hIcon.paint(&dc, QRect(origin, QSize(iconSize, iconSize)));
}

void CThrumletDlg::OnBnClickedStartStop() {
    ToggleRun(this);
}

void CThrumletDlg::OnOK() {
    EndRun();
    QDialog::accept();
}

void CThrumletDlg::OnCancel() {
    // Escape ends neither the window nor a run.
}

void CThrumletDlg::OnClose(QCloseEvent *event) {
    EndRun();
    QDialog::accept();
    event->accept();
}
