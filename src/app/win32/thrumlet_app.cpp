#include "thrumlet_app.h"

#include <commctrl.h>

#include "thrumlet_dlg.h"

namespace CThrumletApp {

BOOL InitInstance() {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    // Restart support: Windows may start Thrumlet again (idle) after a crash or an update.
    RegisterApplicationRestart(nullptr, 0);
    CThrumletDlg::DoModal(nullptr);
    return FALSE;
}

} // namespace CThrumletApp
