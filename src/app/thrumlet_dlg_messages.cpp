// The main window's message map: which signal or event reaches which handler. No event asks a
// window for its drag icon: the desktop takes the window icon set in OnInitDialog.

#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>

#include "thrumlet_dlg.h"

void CThrumletDlg::ConnectMessageMap() {
    if (m_sysMenu)
        connect(m_sysMenu, &QMenu::triggered, this, &CThrumletDlg::OnSysCommand);
    connect(m_startStop, &QPushButton::clicked, this, &CThrumletDlg::OnBnClickedStartStop);
    connect(m_ok, &QPushButton::clicked, this, &CThrumletDlg::OnOK);
    connect(m_cancel, &QPushButton::clicked, this, &CThrumletDlg::OnCancel);
}

// The close box, Alt+F4, the window menu's Close and a termination signal all close the window.
void CThrumletDlg::closeEvent(QCloseEvent *event) {
    OnClose(event);
}

// Right-click or the Menu key opens the window menu.
void CThrumletDlg::contextMenuEvent(QContextMenuEvent *event) {
    if (m_sysMenu)
        m_sysMenu->popup(event->globalPos());
}

// The icon while minimised, the usual painting otherwise.
void CThrumletDlg::paintEvent(QPaintEvent *event) {
    OnPaint(event);
}

void CThrumletDlg::reject() {
    OnCancel();
}
