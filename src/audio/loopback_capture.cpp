#include "audio/loopback_capture.h"

int ProbeMixFormat(HWND) {
    return -1;
}
DWORD WINAPI CaptureThreadProc(LPVOID) {
    return static_cast<DWORD>(-1);
}
