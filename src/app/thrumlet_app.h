#pragma once
// The application object: prepares the toolkit, shows the main window modally and returns, which
// ends the process.

#include <QApplication>

#include "platform/kernel.h"

class CThrumletApp : public QApplication {
public:
    CThrumletApp(int &argc, char **argv);

    // Runs the main window until it ends. Returns FALSE: there is nothing to run afterwards.
    BOOL InitInstance();
};
