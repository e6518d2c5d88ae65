// Thrumlet.exe: everything happens in the start-up routine; the process ends with the dialog.

#include "thrumlet_app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    CThrumletApp::InitInstance();
    return 0;
}
