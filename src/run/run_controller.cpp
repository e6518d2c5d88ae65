#include "run/run_controller.h"

void ToggleRun(HWND) {}
int StartWorkers() {
    return 0;
}
int StopWorkers() {
    return 0;
}
void EndRun() {}
