#pragma once
// CThrumletDlg: the application's only window, the modal dialog IDD_MAIN. Its dialog procedure
// routes each message to the handler of that name; the run itself belongs to the run controller.

#include "platform/window.h"

namespace CThrumletDlg {

// Loads the application icon, then runs the dialog modally until Exit or close; returns IDOK.
INT_PTR DoModal(HWND owner);

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace CThrumletDlg
