#pragma once
// The application's only window: a big Start/Stop button that toggles a run and an Exit button.
// Every way out of it (Exit, the close box, the window menu's Close, a termination signal) ends
// the run first, so no worker outlives it.

#include <QDialog>
#include <QIcon>

#include "platform/window.h"

class QAction;
class QMenu;
class QPushButton;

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

    void OnSysCommand(QAction *command);
    void OnPaint(QPaintEvent *event);
    void OnBnClickedStartStop();
    void OnOK();
    void OnCancel();
    void OnClose(QCloseEvent *event);

    // Escape rejects a dialog; here it is the Cancel command, which does nothing.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void CreateFromTemplate();
    void ConnectMessageMap();
    bool OnInitDialog();

    QIcon m_hIcon;
    QPushButton *m_startStop = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    QMenu *m_sysMenu = nullptr;
};
