#pragma once
// Audio endpoints and streams: the default render device, its shared-mode mix format, and a
// loopback capture stream handed out packet by packet in place.

#ifdef _WIN32
#include "platform/coreaudio_win32.h"
#else

#include "platform/com.h"

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };
enum AUDCLNT_SHAREMODE { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };

using REFERENCE_TIME = int64_t; // 100-nanosecond units

inline constexpr DWORD AUDCLNT_STREAMFLAGS_LOOPBACK = 0x00020000;
inline constexpr DWORD AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1;
inline constexpr DWORD AUDCLNT_BUFFERFLAGS_SILENT = 0x2;

inline constexpr HRESULT E_NOTFOUND = static_cast<HRESULT>(0x80070490);
inline constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = static_cast<HRESULT>(0x88890001);
inline constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = static_cast<HRESULT>(0x88890002);
inline constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88890004);
inline constexpr HRESULT AUDCLNT_E_NOT_STOPPED = static_cast<HRESULT>(0x88890005);
inline constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = static_cast<HRESULT>(0x88890007);
inline constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = static_cast<HRESULT>(0x88890008);
inline constexpr HRESULT AUDCLNT_E_INVALID_SIZE = static_cast<HRESULT>(0x88890009);
inline constexpr HRESULT AUDCLNT_E_SERVICE_NOT_RUNNING = static_cast<HRESULT>(0x88890010);
inline constexpr HRESULT AUDCLNT_E_BUFFER_ERROR = static_cast<HRESULT>(0x88890018);
inline constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = static_cast<HRESULT>(0x08890001);

inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;

struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign; // bytes per frame
    WORD wBitsPerSample;
    WORD cbSize;
};

struct PROPVARIANT;

extern const CLSID CLSID_MMDeviceEnumerator;
extern const IID IID_IMMDeviceEnumerator;
extern const IID IID_IAudioClient;
extern const IID IID_IAudioCaptureClient;

struct IMMDevice : IUnknown {
    virtual HRESULT Activate(REFIID iid, DWORD classContext, PROPVARIANT *activationParams,
                             LPVOID *object) = 0;

protected:
    ~IMMDevice() = default;
};

struct IMMDeviceEnumerator : IUnknown {
    // E_NOTFOUND when there is no default device for that flow.
    virtual HRESULT GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role,
                                            IMMDevice **endpoint) = 0;

protected:
    ~IMMDeviceEnumerator() = default;
};

struct IAudioClient : IUnknown {
    // The block is allocated with CoTaskMemAlloc; the caller frees it with CoTaskMemFree.
    virtual HRESULT GetMixFormat(WAVEFORMATEX **format) = 0;
    virtual HRESULT Initialize(AUDCLNT_SHAREMODE shareMode, DWORD streamFlags,
                               REFERENCE_TIME bufferDuration, REFERENCE_TIME periodicity,
                               const WAVEFORMATEX *format, const GUID *audioSessionGuid) = 0;
    virtual HRESULT GetBufferSize(UINT32 *bufferFrames) = 0;
    virtual HRESULT GetService(REFIID iid, LPVOID *service) = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;

protected:
    ~IAudioClient() = default;
};

struct IAudioCaptureClient : IUnknown {
    // Hands over the next packet in place; it stays valid until ReleaseBuffer.
    virtual HRESULT GetBuffer(BYTE **data, UINT32 *frames, DWORD *flags, UINT64 *devicePosition,
                              UINT64 *qpcPosition) = 0;
    virtual HRESULT ReleaseBuffer(UINT32 frames) = 0;
    // Frames in the next packet, 0 when none is ready.
    virtual HRESULT GetNextPacketSize(UINT32 *frames) = 0;

protected:
    ~IAudioCaptureClient() = default;
};

// The seam behind CoCreateInstance(CLSID_MMDeviceEnumerator, ...): creates a fresh enumerator
// with one reference. The default is chosen in platform/backends.cpp.
struct CoreAudioBackend {
    HRESULT (*CreateDeviceEnumerator)(IMMDeviceEnumerator **enumerator);
};

// Routes enumerator creation to backend (nullptr restores the default); returns the one in use
// before.
const CoreAudioBackend *SetCoreAudioBackend(const CoreAudioBackend *backend);
#endif
