// The main window's message map: which signal or event reaches which handler. No event asks a
// window for its drag icon: the desktop takes the window icon set in OnInitDialog.

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>

#include "thrumlet_dlg.h"

void CThrumletDlg::ConnectMessageMap() {
    if (m_sysMenu) // window menu → OnSysCommand
        connect(m_sysMenu, &QMenu::triggered, this,
                [this](QAction *action) { OnSysCommand(action->data().toUInt(), 0); });
    connect(m_startStop, &QPushButton::clicked, this, &CThrumletDlg::OnBnClickedStartStop);
    connect(m_ok, &QPushButton::clicked, this, &CThrumletDlg::OnOK);
    connect(m_cancel, &QPushButton::clicked, this, &CThrumletDlg::OnCancel);
}

bool CThrumletDlg::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::ContextMenu: // right-click or the Menu key opens the window menu
        ShowSystemMenu(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    case QEvent::Paint: // the icon while minimised, the usual painting otherwise
        OnPaint(static_cast<QPaintEvent *>(event));
        return true;
    case QEvent::KeyPress: // Escape is the Cancel command
        if (static_cast<QKeyEvent *>(event)->matches(QKeySequence::Cancel)) {
            OnCancel();
            return true;
        }
        break;
    case QEvent::Close: // the close box, Alt+F4, the window menu's Close, a signal
        OnClose(static_cast<QCloseEvent *>(event));
        return true;
    default:
        break;
    }
    return QDialog::event(event);
}
