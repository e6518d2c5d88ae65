#include "pad/vibration_worker.h"

DWORD WINAPI VibrationThreadProc(LPVOID) {
    return 0;
}
