#pragma once
// The application's only window: a big Start/Stop button that toggles a run and an Exit button.
// Every way out of it (Exit, the close box, the window menu's Close, a termination signal) ends
// the run first, so no worker outlives it.

#include <QDialog>
#include <QIcon>

#include "platform/window.h"

class QMenu;
class QPushButton;

// Window-menu commands besides IDM_ABOUTBOX; the low four bits of a command are not part of it.
inline constexpr unsigned SC_MINIMIZE = 0xF020;
inline constexpr unsigned SC_CLOSE = 0xF060;

class CThrumletDlg : public QDialog, public DialogItems {
public:
    explicit CThrumletDlg(QWidget *parent = nullptr);

    // DialogItems: relabels one of the dialog's buttons; FALSE for an unknown control.
    BOOL SetItemText(int id, const wchar_t *text) override;

    // The button numbered id, or null.
    QPushButton *Item(int id) const;
    // The window menu offered on right-click or the Menu key.
    QMenu *SystemMenu() const { return m_sysMenu; }
    // The icon shown for the window; drawn in the client area while minimised.
    QIcon OnQueryDragIcon() const { return m_hIcon; }

    void OnSysCommand(unsigned nID, long lParam);
    void OnPaint(QPaintEvent *event);
    void OnBnClickedStartStop();
    void OnOK();
    void OnCancel();
    void OnClose(QCloseEvent *event);

protected:
    bool event(QEvent *event) override;

private:
    void CreateFromTemplate();
    void ConnectMessageMap();
    bool OnInitDialog();
    void ShowSystemMenu(const QPoint &globalPos);

    QIcon m_hIcon;
    QPushButton *m_startStop = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    QMenu *m_sysMenu = nullptr;
};
