#include "thrumlet_app.h"

#include "termination_signals.h"
#include "thrumlet_dlg.h"

CThrumletApp::CThrumletApp(int &argc, char **argv) : QApplication(argc, argv) {}

BOOL CThrumletApp::InitInstance() {
    // High-DPI scaling and the desktop's own style are the toolkit's defaults. Nothing is ever
    // stored under the organisation's settings.
    setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    setApplicationVersion(QStringLiteral(THRUMLET_VERSION));
    setDesktopFileName(QStringLiteral(THRUMLET_APP_ID));

    CThrumletDlg dlg;
    CloseOnTerminationSignals(&dlg);
    dlg.exec();
    return FALSE;
}
