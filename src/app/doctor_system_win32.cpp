// thrumlet-doctor's own checks on Windows: the default render endpoint, as the probe opens it, with
// the name Windows shows for it; and whether a run is active, which is all that can be seen of one
// here, since another process's loopback stream is not listed anywhere.

#include <cstdio>
#include <string>

#include "audio/loopback_capture.h"
#include "doctor_report.h"
#include "doctor_system.h"

// After the system's headers that the ones above include: the property key is defined in this
// file, as no import library holds it.
#include <initguid.h>

#include <functiondiscoverykeys_devpkey.h>

const char kDoctorChecksUsage[] =
    "  default output  its name and the format a run records; a rate at which\n"
    "                  Thrumlet never fires\n"
    "  listening       for SECONDS it records the default output as a run does\n"
    "                  and scans it with the run's detector: how many packets\n"
    "                  came, how many fire, how many pulses a run would give\n"
    "  gamepads        XInput's four slots: what each holds, whether it has\n"
    "                  motors, which one a run would pick\n"
    "  run             whether a Thrumlet run is active\n";

namespace {

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, which MinGW-w64 declares but no library of it defines.
constexpr GUID kFloatSubFormat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

constexpr char kRateAdvice[] =
    "choose 48000 Hz as the device's default format in the Sound control panel (mmsys.cpl: "
    "Playback, the device's Properties, Advanced), then press Stop and Start in Thrumlet";

std::string Utf8(const wchar_t *text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1)
        return {};
    std::string utf8(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), bytes, nullptr, nullptr);
    utf8.resize(size_t(bytes - 1));
    return utf8;
}

// What the run's probe does not read: the name Windows shows for the default render endpoint, and
// whether its mix format holds floating-point samples (the probe copies only the format's fixed
// part, where a format with an extension names its samples no further).
struct EndpointNotes {
    std::string name;
    bool floatSamples = false;
};

EndpointNotes ReadEndpointNotes() {
    EndpointNotes notes;
    const HRESULT comInit = CoInitialize(nullptr);
    IMMDeviceEnumerator *enumerator = nullptr;
    IMMDevice *device = nullptr;
    IPropertyStore *properties = nullptr;
    IAudioClient *client = nullptr;
    if (SUCCEEDED(comInit) &&
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                         reinterpret_cast<void **>(&enumerator)) == S_OK &&
        enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device) == S_OK) {
        if (device->OpenPropertyStore(STGM_READ, &properties) == S_OK) {
            PROPVARIANT value;
            PropVariantInit(&value);
            if (properties->GetValue(PKEY_Device_FriendlyName, &value) == S_OK &&
                value.vt == VT_LPWSTR && value.pwszVal)
                notes.name = Utf8(value.pwszVal);
            PropVariantClear(&value);
        }
        WAVEFORMATEX *format = nullptr;
        if (device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr,
                             reinterpret_cast<void **>(&client)) == S_OK &&
            client->GetMixFormat(&format) == S_OK) {
            const bool extended =
                format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22;
            notes.floatSamples =
                format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                (extended &&
                 IsEqualGUID(reinterpret_cast<const WAVEFORMATEXTENSIBLE *>(format)->SubFormat,
                             kFloatSubFormat));
            CoTaskMemFree(format);
        }
    }
    if (client)
        client->Release();
    if (properties)
        properties->Release();
    if (device)
        device->Release();
    if (enumerator)
        enumerator->Release();
    if (SUCCEEDED(comInit))
        CoUninitialize();
    return notes;
}

} // namespace

DoctorFindings CheckSoundSystem(WAVEFORMATEX &format) {
    format = {};
    if (ReadMixFormat(&format) != 0) {
        format = {};
        return {{true, "default output: none can be opened as a run opens it, so a run has "
                       "nothing to record: connect or enable a playback device in the Sound "
                       "control panel (mmsys.cpl), and make sure the Windows Audio service runs"}};
    }
    const EndpointNotes notes = ReadEndpointNotes();
    OutputDetails details;
    details.name = notes.name;
    details.rateAdvice = kRateAdvice;
    WAVEFORMATEX shown = format;
    if (notes.floatSamples)
        shown.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    return {MixFormatFinding(shown, details)};
}

// What Windows would tell of a device that went away meanwhile, its capture's calls already did.
DoctorFinding ListeningFindingOnSystem(uint32_t seconds, const ListenCounts &counts) {
    return ListeningFinding(seconds, counts);
}

DoctorFindings CheckRunOnSystem() {
    // Looked for as thrumlet-rumble looks on Linux, with the least access: nothing is set.
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, L"VIB_EVENT");
    if (event) {
        CloseHandle(event);
        return {{false, "run: active; whether it still hears the default output cannot be seen "
                        "from another process: if the pad stays still while noise plays, press "
                        "Stop, then Start"}};
    }
    switch (const DWORD error = GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
        return {{false, "run: none is active; start Thrumlet and press Start"}};
    case ERROR_ACCESS_DENIED:
        return {{false, "run: active, in a process this one may not open (one run as "
                        "administrator)"}};
    case ERROR_INVALID_HANDLE:
        return {{true, "run: another program holds the name VIB_EVENT for something that is not "
                       "an event, so a run cannot make its own and never pulses: close that "
                       "program, or sign out and in again"}};
    default:
        return {{false,
                 "run: cannot tell whether one is active (error " + std::to_string(error) + ")"}};
    }
}

void CloseDoctorSystem() {}

void FinishDoctorOnSystem() {
    // This process alone on its console: Windows made it for the program, and takes it away, with
    // the report, when the program ends. Started from a Command Prompt, the prompt shares it.
    DWORD processes[2];
    DWORD mode = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (GetConsoleProcessList(processes, 2) != 1 ||
        !GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) || !GetConsoleMode(input, &mode))
        return;
    PrintDoctorLine("Press Enter to close this window.");
    wchar_t typed[64];
    DWORD read = 0;
    ReadConsoleW(input, typed, 64, &read, nullptr);
}

void PrintDoctorLine(const std::string &line) {
    // A console shows UTF-16 as it is, whatever its code page; a file or a pipe gets UTF-8.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode)) {
        const std::string withEnd = line + "\r\n";
        const int units =
            MultiByteToWideChar(CP_UTF8, 0, withEnd.data(), int(withEnd.size()), nullptr, 0);
        std::wstring wide(size_t(units), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, withEnd.data(), int(withEnd.size()), wide.data(), units);
        std::fflush(stdout);
        DWORD written = 0;
        WriteConsoleW(output, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}
