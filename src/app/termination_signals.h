#pragma once
// Logging out (SIGHUP), Ctrl+C (SIGINT) and SIGTERM close the window as its close box does, so a
// run is always stopped and the pad silenced before the process ends.

class QWidget;

// Until window is destroyed, each of the three signals closes it from the window's thread. When the
// signals cannot be caught, nothing changes.
void CloseOnTerminationSignals(QWidget *window);
