#pragma once
// The one window service the run controller needs: setting the text of a dialog control. The
// window implements DialogItems; a Windows build passes its HWND straight to SetDlgItemTextW.

#ifdef _WIN32
#include "platform/window_win32.h"
#else

#include "platform/kernel.h"

class DialogItems {
public:
    // Sets the text of the control numbered id; FALSE when there is no such control.
    virtual BOOL SetItemText(int id, const wchar_t *text) = 0;

protected:
    ~DialogItems() = default;
};

using HWND = DialogItems *;

// FALSE for a null dialog; otherwise what the dialog answers.
BOOL SetDlgItemTextW(HWND dialog, int id, const wchar_t *text);
#endif
