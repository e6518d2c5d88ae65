// A controller service that a Windows program loads in place of the system's xinput9_1_0.dll
// (placed beside it, with WINEDLLOVERRIDES=xinput9_1_0=n,b under Wine): one gamepad in the slot
// THRUMLET_XINPUT_SLOT names (0 to 3; 0 unless set; none for any other value), every other slot
// answering ERROR_DEVICE_NOT_CONNECTED. Every vibration command, to any slot, is appended to the
// file THRUMLET_XINPUT_LOG names as one line
//     <slot> <left> <right> <milliseconds> <process id>
// with the time from the performance counter, so that a test outside the process can read what
// the motors were told and when, process by process. Without THRUMLET_XINPUT_LOG nothing is
// written.

#include <windows.h>
#include <xinput.h>

#include <cstdio>

namespace {

constexpr DWORD kNoSlot = 0xFFFFFFFF;

CRITICAL_SECTION g_logLock;
HANDLE g_log = INVALID_HANDLE_VALUE;
DWORD g_padSlot = 0;
LARGE_INTEGER g_counterFrequency;

DWORD PadSlotFromEnvironment() {
    wchar_t text[16];
    DWORD length = GetEnvironmentVariableW(L"THRUMLET_XINPUT_SLOT", text, 16);
    if (length == 0)
        return 0;
    if (length == 1 && text[0] >= L'0' && text[0] <= L'3')
        return static_cast<DWORD>(text[0] - L'0');
    return kNoSlot;
}

// Opened once, shared for reading, so that the test reads the lines as they come; each line is
// one WriteFile of the whole line, so the two workers' lines never interleave.
void OpenLog() {
    wchar_t path[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"THRUMLET_XINPUT_LOG", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    g_log = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void LogCommand(DWORD slot, const XINPUT_VIBRATION &vibration) {
    if (g_log == INVALID_HANDLE_VALUE)
        return;
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    long long ticks = counter.QuadPart;
    long long frequency = g_counterFrequency.QuadPart;
    // Milliseconds with three decimals, computed in integers so that no precision is lost on a
    // counter of many days.
    long long micros = ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
    char line[96];
    int size = std::snprintf(line, sizeof line, "%lu %u %u %lld.%03lld %lu\n",
                             static_cast<unsigned long>(slot), vibration.wLeftMotorSpeed,
                             vibration.wRightMotorSpeed, micros / 1000, micros % 1000,
                             static_cast<unsigned long>(GetCurrentProcessId()));
    if (size <= 0 || size >= static_cast<int>(sizeof line))
        return;
    EnterCriticalSection(&g_logLock);
    DWORD written = 0;
    WriteFile(g_log, line, static_cast<DWORD>(size), &written, nullptr);
    LeaveCriticalSection(&g_logLock);
}

bool HasPad(DWORD slot) {
    return g_padSlot != kNoSlot && slot == g_padSlot;
}

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&g_logLock);
        QueryPerformanceFrequency(&g_counterFrequency);
        g_padSlot = PadSlotFromEnvironment();
        OpenLog();
    } else if (reason == DLL_PROCESS_DETACH) {
        if (g_log != INVALID_HANDLE_VALUE)
            CloseHandle(g_log);
        DeleteCriticalSection(&g_logLock);
    }
    return TRUE;
}

DWORD WINAPI XInputGetState(DWORD userIndex, XINPUT_STATE *state) {
    if (!HasPad(userIndex))
        return ERROR_DEVICE_NOT_CONNECTED;
    if (state != nullptr)
        ZeroMemory(state, sizeof *state);
    return ERROR_SUCCESS;
}

DWORD WINAPI XInputGetCapabilities(DWORD userIndex, DWORD, XINPUT_CAPABILITIES *capabilities) {
    if (!HasPad(userIndex))
        return ERROR_DEVICE_NOT_CONNECTED;
    if (capabilities != nullptr) {
        ZeroMemory(capabilities, sizeof *capabilities);
        capabilities->Type = XINPUT_DEVTYPE_GAMEPAD;
        capabilities->SubType = XINPUT_DEVSUBTYPE_GAMEPAD;
        capabilities->Vibration.wLeftMotorSpeed = 0xFFFF;
        capabilities->Vibration.wRightMotorSpeed = 0xFFFF;
    }
    return ERROR_SUCCESS;
}

DWORD WINAPI XInputSetState(DWORD userIndex, XINPUT_VIBRATION *vibration) {
    if (vibration != nullptr)
        LogCommand(userIndex, *vibration);
    return HasPad(userIndex) ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
}

DWORD WINAPI XInputGetDSoundAudioDeviceGuids(DWORD, GUID *, GUID *) {
    return ERROR_DEVICE_NOT_CONNECTED;
}

} // extern "C"
