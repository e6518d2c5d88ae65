#pragma once
// The About box: the icon, the version and the copyright notice, closed by OK or Escape.

#include <QDialog>

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget *parent = nullptr);
};
