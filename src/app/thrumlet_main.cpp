/*
 * Runs the application object's window until it ends, then exits with 0 regardless of how it
 * closed.
 */
#include "thrumlet_app.h"

int main(int argc, char **argv) {
    CThrumletApp theApp(argc, argv);
    theApp.InitInstance();
    return 0;
}
