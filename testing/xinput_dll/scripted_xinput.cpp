// A controller service that a Windows program loads in place of the system's xinput9_1_0.dll
// (placed beside it, with WINEDLLOVERRIDES=xinput9_1_0=n,b under Wine): one gamepad with both
// motors in the slot THRUMLET_XINPUT_SLOT names (0 to 3; 0 unless set; none for any other value),
// every other slot answering ERROR_DEVICE_NOT_CONNECTED. THRUMLET_XINPUT_PADS, when set, lists the
// controllers instead, as words SLOT:SUBTYPE:MOTORS apart by spaces (subtype as XInput numbers
// it, 1 a gamepad, 2 a wheel; motors 1 or 0): "0:1:0 2:1:1" is a gamepad without motors in slot
// 0 and one with them in slot 2. Every vibration command, to any slot, is appended to the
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
LARGE_INTEGER g_counterFrequency;

struct ScriptedPad {
    bool connected = false;
    BYTE subType = XINPUT_DEVSUBTYPE_GAMEPAD;
    bool motors = true;
};
ScriptedPad g_pads[XUSER_MAX_COUNT];

DWORD PadSlotFromEnvironment() {
    wchar_t text[16];
    DWORD length = GetEnvironmentVariableW(L"THRUMLET_XINPUT_SLOT", text, 16);
    if (length == 0)
        return 0;
    if (length == 1 && text[0] >= L'0' && text[0] <= L'3')
        return static_cast<DWORD>(text[0] - L'0');
    return kNoSlot;
}

// THRUMLET_XINPUT_PADS when set (a word that does not parse is left out), else the one gamepad.
void PadsFromEnvironment() {
    char text[128];
    DWORD length = GetEnvironmentVariableA("THRUMLET_XINPUT_PADS", text, sizeof text);
    if (length == 0 || length >= sizeof text) {
        const DWORD slot = PadSlotFromEnvironment();
        if (slot != kNoSlot)
            g_pads[slot].connected = true;
        return;
    }
    const char *at = text;
    unsigned slot = 0, subType = 0, motors = 0;
    int used = 0;
    while (std::sscanf(at, " %u:%u:%u%n", &slot, &subType, &motors, &used) == 3) {
        if (slot < XUSER_MAX_COUNT && subType <= 0xFF)
            g_pads[slot] = {true, static_cast<BYTE>(subType), motors != 0};
        at += used;
    }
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
    return slot < XUSER_MAX_COUNT && g_pads[slot].connected;
}

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&g_logLock);
        QueryPerformanceFrequency(&g_counterFrequency);
        PadsFromEnvironment();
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
        capabilities->SubType = g_pads[userIndex].subType;
        const WORD speeds = g_pads[userIndex].motors ? 0xFFFF : 0;
        capabilities->Vibration.wLeftMotorSpeed = speeds;
        capabilities->Vibration.wRightMotorSpeed = speeds;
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
