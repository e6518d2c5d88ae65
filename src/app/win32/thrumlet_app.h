#pragma once
// CThrumletApp: the application's start-up. The process lives exactly as long as the modal main
// dialog.

#include "platform/window.h"

namespace CThrumletApp {

// Prepares the common controls, runs the main dialog modally and returns FALSE: there is no
// message loop of the application's own, so the process ends.
BOOL InitInstance();

} // namespace CThrumletApp
