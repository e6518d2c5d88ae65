#pragma once
// CAboutDlg: the About box (IDD_ABOUTBOX), opened from the main window's system menu. OK, Escape
// and the close box end it.

#include "platform/window.h"

namespace CAboutDlg {

INT_PTR DoModal(HWND owner);

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace CAboutDlg
