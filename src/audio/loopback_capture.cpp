#include "audio/loopback_capture.h"

#include "audio/transient_detector.h"
#include "pad/gamepad.h"
#include "platform/coreaudio.h"
#include "platform/mmcss.h"
#include "run/run_state.h"

namespace {

constexpr REFERENCE_TIME kBufferDuration = 1000000; // 100 ms
constexpr DWORD kPollSleepMs = 5;
// No 100 ms buffer of a shared-mode mix format comes near this size: a larger packet is taken
// as damaged and answered like silence instead of being scanned.
constexpr uint64_t kLargestScannedPacket = 1048576;

// What one routine acquires on its own thread, released by it before it returns.
struct Endpoint {
    HRESULT comInit = E_FAIL;
    IMMDeviceEnumerator *enumerator = nullptr;
    IMMDevice *device = nullptr;
    IAudioClient *client = nullptr;
    IAudioCaptureClient *capture = nullptr;
    WAVEFORMATEX *format = nullptr;
};

// COM, the default render endpoint in the console role, an audio client and its mix format.
// An object counts as acquired only when the call that hands it out succeeded.
bool OpenMixFormat(Endpoint &endpoint) {
    endpoint.comInit = CoInitialize(nullptr);
    if (endpoint.comInit != S_OK)
        return false;

    LPVOID enumerator = nullptr;
    if (CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                         &enumerator) != S_OK)
        return false;
    endpoint.enumerator = static_cast<IMMDeviceEnumerator *>(enumerator);

    IMMDevice *device = nullptr;
    if (endpoint.enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device) != S_OK)
        return false;
    endpoint.device = device;

    LPVOID client = nullptr;
    if (endpoint.device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, &client) != S_OK)
        return false;
    endpoint.client = static_cast<IAudioClient *>(client);

    WAVEFORMATEX *format = nullptr;
    if (endpoint.client->GetMixFormat(&format) != S_OK)
        return false;
    endpoint.format = format;
    return true;
}

// Frees the format block and releases the interfaces in acquisition order.
void ReleaseEndpoint(Endpoint &endpoint) {
    CoTaskMemFree(endpoint.format);
    if (endpoint.enumerator)
        endpoint.enumerator->Release();
    if (endpoint.device)
        endpoint.device->Release();
    if (endpoint.client)
        endpoint.client->Release();
    if (endpoint.capture)
        endpoint.capture->Release();
}

// Balances CoInitialize whenever it succeeded, the already-initialised answer included.
void UninitializeCom(const Endpoint &endpoint) {
    if (endpoint.comInit == S_OK || endpoint.comInit == S_FALSE)
        CoUninitialize();
}

// Shared-mode loopback stream on the opened client, with its capture service.
bool OpenLoopbackStream(Endpoint &endpoint) {
    if (endpoint.client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK,
                                    kBufferDuration, 0, endpoint.format, nullptr) != S_OK)
        return false;
    UINT32 bufferFrames = 0;
    if (endpoint.client->GetBufferSize(&bufferFrames) != S_OK)
        return false;
    LPVOID capture = nullptr;
    if (endpoint.client->GetService(IID_IAudioCaptureClient, &capture) != S_OK)
        return false;
    endpoint.capture = static_cast<IAudioCaptureClient *>(capture);
    return true;
}

// Takes every packet the stream has ready, handing the ordinary ones to the sink in place. False
// when a tested call fails.
bool DrainPackets(IAudioCaptureClient *capture, UINT32 packetFrames, WORD blockAlign,
                  const CaptureSink &sink) {
    while (packetFrames != 0) {
        BYTE *data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        if (capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr) != S_OK)
            return false;
        // Widened so that no frame count can wrap into a small, scannable size.
        const uint64_t bytes = uint64_t(frames) * blockAlign;
        if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) || bytes > kLargestScannedPacket) {
            if (capture->ReleaseBuffer(frames) != S_OK)
                return false;
            if (capture->GetNextPacketSize(&packetFrames) != S_OK)
                return false;
            sink.silent(sink.context);
        } else {
            sink.packet(sink.context, data, static_cast<int32_t>(bytes));
            capture->ReleaseBuffer(frames); // a lost release only shows at the next call
            if (capture->GetNextPacketSize(&packetFrames) != S_OK)
                return false;
        }
    }
    return true;
}

// Polls the stream every 5 ms until keepGoing is cleared.
bool PollUntilStopped(const Endpoint &endpoint, const std::atomic<LONG> &keepGoing,
                      const CaptureSink &sink) {
    while (keepGoing.load() != 0) {
        Sleep(kPollSleepMs);
        // Not tested: a stream that fails here keeps the worker polling until it is stopped.
        UINT32 packetFrames = 0;
        endpoint.capture->GetNextPacketSize(&packetFrames);
        if (!DrainPackets(endpoint.capture, packetFrames, endpoint.format->nBlockAlign, sink))
            return false;
    }
    return true;
}

// The run's sink: the detector over g_runState, and the motors stopped on silence and at the end.
void ScanForTheRun(void *, const BYTE *data, int32_t bytes) {
    DetectTransient(data, bytes);
}

void StopTheMotors(void *) {
    SetPadVibration(0);
}

const CaptureSink kRunSink = {ScanForTheRun, StopTheMotors, StopTheMotors, nullptr};

} // namespace

int ReadMixFormat(WAVEFORMATEX *format) {
    Endpoint endpoint;
    const bool opened = OpenMixFormat(endpoint);
    if (opened)
        *format = *endpoint.format;
    ReleaseEndpoint(endpoint);
    UninitializeCom(endpoint);
    return opened ? 0 : -1;
}

int ProbeMixFormat(HWND) {
    WAVEFORMATEX format{};
    if (ReadMixFormat(&format) != 0)
        return -1;
    g_runState.channels = format.nChannels != 0 ? format.nChannels : 2;
    g_runState.sampleRate = format.nSamplesPerSec;
    g_runState.bitsPerSample = format.wBitsPerSample;
    return 0;
}

DWORD CaptureLoopback(const std::atomic<LONG> &keepGoing, const CaptureSink &sink) {
    Endpoint endpoint;
    HANDLE registration = nullptr;
    bool stopped = false;
    if (OpenMixFormat(endpoint) && OpenLoopbackStream(endpoint)) {
        DWORD taskIndex = 0;
        registration = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
        stopped = registration != nullptr && endpoint.client->Start() == S_OK &&
                  PollUntilStopped(endpoint, keepGoing, sink) && endpoint.client->Stop() == S_OK;
    }

    if (!stopped)
        sink.ended(sink.context);
    if (registration)
        AvRevertMmThreadCharacteristics(registration);
    ReleaseEndpoint(endpoint);
    if (stopped)
        sink.ended(sink.context);
    UninitializeCom(endpoint);
    return stopped ? 1 : static_cast<DWORD>(-1);
}

DWORD WINAPI CaptureThreadProc(LPVOID) {
    return CaptureLoopback(g_runState.captureEnabled, kRunSink);
}
