/*
 * Shows the About box modally: DoModal hands the template to the dialog manager, which passes the
 * box's messages to DialogProc until that ends it with the chosen button's id.
 */
#include "about_dlg.h"

#include "app/resource.h"

namespace CAboutDlg {

INT_PTR DoModal(HWND owner) {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), owner,
                           DialogProc, 0);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        // Escape arrives as IDCANCEL with a notification code of 0, which equals BN_CLICKED, so it
        // passes this test as a click does.
        if (HIWORD(wParam) == BN_CLICKED &&
            (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace CAboutDlg
