/*
 * Hands the text to the dialog's own SetItemText once null is ruled out.
 */
#include "platform/window.h"

BOOL SetDlgItemTextW(HWND dialog, int id, const wchar_t *text) {
    return dialog ? dialog->SetItemText(id, text) : FALSE;
}
