#include "thrumlet_dlg.h"

#include "about_dlg.h"
#include "app/resource.h"
#include "run/run_controller.h"

namespace CThrumletDlg {
namespace {

// The application icon, loaded when a dialog is about to be shown; shown as the window's icons,
// drawn while minimised and handed out as its drag icon.
HICON icon = nullptr;

BOOL OnInitDialog(HWND dialog) {
    if (HMENU systemMenu = GetSystemMenu(dialog, FALSE)) {
        wchar_t aboutText[64];
        if (LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, aboutText, 64) > 0) {
            AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(systemMenu, MF_STRING, IDM_ABOUTBOX, aboutText);
        }
    }
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    return TRUE; // the dialog manager focuses the first tab stop, the Start/Stop button
}

// FALSE hands the command on to the default processing (Close, Move, Minimize...).
BOOL OnSysCommand(HWND dialog, UINT nID, LPARAM) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg::DoModal(dialog);
        return TRUE;
    }
    return FALSE;
}

// While minimised the client area shows the icon, centred; otherwise the default painting runs.
BOOL OnPaint(HWND dialog) {
    if (!IsIconic(dialog))
        return FALSE;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(dialog, &paint);
    SendMessageW(dialog, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int cx = GetSystemMetrics(SM_CXICON);
    const int cy = GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(dialog, &client);
    const int x = (client.right - client.left - cx + 1) / 2;
    const int y = (client.bottom - client.top - cy + 1) / 2;
    DrawIcon(dc, x, y, icon);
    EndPaint(dialog, &paint);
    return TRUE;
}

HCURSOR OnQueryDragIcon(HWND) {
    return static_cast<HCURSOR>(icon);
}

void OnBnClickedStartStop(HWND dialog) {
    ToggleRun(dialog);
}

void OnOK(HWND dialog) {
    EndRun();
    EndDialog(dialog, IDOK);
}

// Escape sends IDCANCEL: it neither closes the window nor stops a run.
void OnCancel(HWND) {}

void OnClose(HWND dialog) {
    EndRun();
    EndDialog(dialog, IDOK);
}

} // namespace

INT_PTR DoModal(HWND owner) {
    icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), owner, DialogProc,
                           0);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog(dialog);
    case WM_SYSCOMMAND:
        return OnSysCommand(dialog, static_cast<UINT>(wParam), lParam);
    case WM_PAINT:
        return OnPaint(dialog);
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(OnQueryDragIcon(dialog));
    case WM_COMMAND:
        if (HIWORD(wParam) != BN_CLICKED)
            return FALSE;
        switch (LOWORD(wParam)) {
        case IDC_START_STOP:
            OnBnClickedStartStop(dialog);
            return TRUE;
        case IDOK:
            OnOK(dialog);
            return TRUE;
        case IDCANCEL:
            OnCancel(dialog);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        OnClose(dialog);
        return FALSE; // then the default processing, which only sends IDCANCEL
    default:
        return FALSE;
    }
}

} // namespace CThrumletDlg
