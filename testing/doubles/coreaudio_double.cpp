#include "doubles/coreaudio_double.h"

#include <atomic>
#include <cstring>

#include "doubles/com_object.h"

// Every object the double hands out. Objects stay allocated until the double goes, so a call on a
// released one is reported as a misuse instead of touching freed memory.
struct ScriptedCoreAudio::Object {
    ScriptedCoreAudio *owner;
    const char *kind;
    // Starts at 1 for the reference the caller receives together with the pointer.
    int references = 1;

    Object(ScriptedCoreAudio *o, const char *k) : owner(o), kind(k) {}
    virtual ~Object() = default;

    // The count stops at 0: a further Release is logged as a misuse and answers 0 again. Reaching
    // 0 frees nothing, since objects_ still owns the object.
    ULONG ReleaseReference() {
        std::lock_guard lock(owner->mutex_);
        owner->log_.Record(std::string("Release(") + kind + ")");
        if (references == 0) {
            owner->log_.Misuse(std::string("Release of a released ") + kind);
            return 0;
        }
        return static_cast<ULONG>(--references);
    }
};

namespace {
// The backend entry is a bare function with no context argument, so this pointer is how it finds
// the instance.
std::atomic<ScriptedCoreAudio *> active{nullptr};
} // namespace

// With FailCall("Start", error, 2), the first Start looks up 1, finds nothing and gets S_OK, the
// second gets error and the third S_OK again. An entry under 0 is looked up first and hides the
// numbered ones. A call on a released object is only logged here; it still gets its scripted
// answer and goes on.
HRESULT ScriptedCoreAudio::Enter(const std::string &name, const Object *object) {
    log_.Record(name);
    if (object && object->references == 0)
        log_.Misuse(name + " on a released " + object->kind);
    // Counted per name over all objects, and also while nothing is scripted. The ordinal given to
    // FailCall therefore counts from the double's construction, not from the FailCall.
    const int nth = ++counts_[name];
    auto scripted = failures_.find(name);
    if (scripted == failures_.end())
        return S_OK;
    if (auto every = scripted->second.find(0); every != scripted->second.end())
        return every->second;
    auto once = scripted->second.find(nth);
    return once == scripted->second.end() ? S_OK : once->second;
}

// Moves ownership into objects_ and returns the bare pointer. That pointer stays good when the
// vector grows, because only the unique_ptrs move. The caller holds mutex_.
template <typename T> T *ScriptedCoreAudio::Adopt(std::unique_ptr<T> object) {
    T *raw = object.get();
    objects_.push_back(std::move(object));
    return raw;
}

struct ScriptedCapture final : ComObject<IAudioCaptureClient>, ScriptedCoreAudio::Object {
    const WORD blockAlign;
    bool holding = false;
    // Owns the bytes that GetBuffer's data pointer refers to, until ReleaseBuffer.
    ScriptedCoreAudio::Packet held;

    ScriptedCapture(ScriptedCoreAudio *o, WORD align) : Object(o, "capture"), blockAlign(align) {}

    ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE **data, UINT32 *frames, DWORD *flags,
                                        UINT64 *devicePosition, UINT64 *qpcPosition) override {
        std::lock_guard lock(owner->mutex_);
        HRESULT hr = owner->Enter("GetBuffer", this);
        if (!data || !frames || !flags) {
            owner->log_.Misuse("GetBuffer without somewhere to put the packet");
            return E_POINTER;
        }
        *data = nullptr;
        *frames = 0;
        *flags = 0;
        if (hr != S_OK)
            return hr;
        if (holding) {
            owner->log_.Misuse("GetBuffer while a packet is held");
            return AUDCLNT_E_OUT_OF_ORDER;
        }
        if (owner->packets_.empty())
            return AUDCLNT_S_BUFFER_EMPTY;
        held = std::move(owner->packets_.front());
        owner->packets_.pop_front();
        holding = true;
        *data = held.bytes.data();
        *frames = held.frames;
        *flags = held.flags;
        if (devicePosition)
            *devicePosition = 0;
        if (qpcPosition)
            *qpcPosition = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override {
        std::lock_guard lock(owner->mutex_);
        HRESULT hr = owner->Enter("ReleaseBuffer", this);
        if (!holding) {
            owner->log_.Misuse("ReleaseBuffer without a held packet");
        } else if (frames != held.frames) {
            owner->log_.Misuse("ReleaseBuffer of " + std::to_string(frames) + " frames, " +
                               std::to_string(held.frames) + " were handed out");
        }
        // The bytes go now, so a late read of the packet is caught by the address sanitizer.
        held = {};
        holding = false;
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32 *frames) override {
        std::lock_guard lock(owner->mutex_);
        HRESULT hr = owner->Enter("GetNextPacketSize", this);
        if (!frames) {
            owner->log_.Misuse("GetNextPacketSize without somewhere to put the count");
            return E_POINTER;
        }
        if (hr == S_OK)
            *frames = owner->packets_.empty() ? 0 : owner->packets_.front().frames;
        return hr;
    }
};

struct ScriptedClient final : ComObject<IAudioClient>, ScriptedCoreAudio::Object {
    // Kept for comparing addresses in Initialize and not read through, so it does no harm once the
    // caller has freed the block.
    const WAVEFORMATEX *handedOut = nullptr;
    bool initialised = false;
    bool started = false;

    explicit ScriptedClient(ScriptedCoreAudio *o) : Object(o, "client") {}

    ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX **format) override {
        std::lock_guard lock(owner->mutex_);
        HRESULT hr = owner->Enter("GetMixFormat", this);
        if (!format)
            return E_POINTER;
        *format = nullptr;
        if (hr != S_OK)
            return hr;
        auto *block = static_cast<WAVEFORMATEX *>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
        *block = owner->format_;
        handedOut = block;
        *format = block;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE shareMode, DWORD streamFlags,
                                         REFERENCE_TIME bufferDuration, REFERENCE_TIME periodicity,
                                         const WAVEFORMATEX *format,
                                         const GUID *audioSessionGuid) override {
        std::lock_guard lock(owner->mutex_);
        HRESULT hr = owner->Enter("Initialize", this);
        if (shareMode != AUDCLNT_SHAREMODE_SHARED)
            owner->log_.Misuse("Initialize in exclusive mode");
        if (streamFlags != AUDCLNT_STREAMFLAGS_LOOPBACK)
            owner->log_.Misuse("Initialize with stream flags " + std::to_string(streamFlags));
        if (bufferDuration != 1000000)
            owner->log_.Misuse("Initialize with buffer duration " + std::to_string(bufferDuration));
        if (periodicity != 0)
            owner->log_.Misuse("Initialize with periodicity " + std::to_string(periodicity));
        if (!format || format != handedOut)
            owner->log_.Misuse("Initialize with a format other than the mix format block");
        if (audioSessionGuid)
            owner->log_.Misuse("Initialize with a session identifier");
        if (hr != S_OK)
            return hr;
        if (initialised)
            return AUDCLNT_E_ALREADY_INITIALIZED;
        initialised = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32 *bufferFrames) override {
        std::lock_guard lock(owner->mutex_);
        HRESULT hr = owner->Enter("GetBufferSize", this);
        if (!bufferFrames)
            return E_POINTER;
        if (hr != S_OK)
            return hr;
        if (!initialised)
            return AUDCLNT_E_NOT_INITIALIZED;
        *bufferFrames = owner->format_.nSamplesPerSec / 10;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetService(REFIID iid, LPVOID *service) override {
        std::lock_guard lock(owner->mutex_);
        HRESULT hr = owner->Enter("GetService", this);
        if (!(iid == IID_IAudioCaptureClient))
            owner->log_.Misuse("GetService for another interface");
        if (!service)
            return E_POINTER;
        *service = nullptr;
        if (hr != S_OK)
            return hr;
        if (!initialised)
            return AUDCLNT_E_NOT_INITIALIZED;
        IAudioCaptureClient *capture =
            owner->Adopt(std::make_unique<ScriptedCapture>(owner, owner->format_.nBlockAlign));
        *service = capture;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Start() override {
        std::lock_guard lock(owner->mutex_);
        HRESULT hr = owner->Enter("Start", this);
        if (hr != S_OK)
            return hr;
        if (!initialised)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (started)
            return AUDCLNT_E_NOT_STOPPED;
        started = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Stop() override {
        std::lock_guard lock(owner->mutex_);
        HRESULT hr = owner->Enter("Stop", this);
        if (hr != S_OK)
            return hr;
        if (!initialised)
            return AUDCLNT_E_NOT_INITIALIZED;
        started = false;
        return S_OK;
    }
};

struct ScriptedDevice final : ComObject<IMMDevice>, ScriptedCoreAudio::Object {
    explicit ScriptedDevice(ScriptedCoreAudio *o) : Object(o, "device") {}

    ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD classContext,
                                       PROPVARIANT *activationParams, LPVOID *object) override {
        std::lock_guard lock(owner->mutex_);
        HRESULT hr = owner->Enter("Activate", this);
        if (!(iid == IID_IAudioClient))
            owner->log_.Misuse("Activate for another interface");
        if (classContext != CLSCTX_ALL)
            owner->log_.Misuse("Activate with class context " + std::to_string(classContext));
        if (activationParams)
            owner->log_.Misuse("Activate with activation parameters");
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (hr != S_OK)
            return hr;
        IAudioClient *client = owner->Adopt(std::make_unique<ScriptedClient>(owner));
        *object = client;
        return S_OK;
    }
};

struct ScriptedEnumerator final : ComObject<IMMDeviceEnumerator>, ScriptedCoreAudio::Object {
    explicit ScriptedEnumerator(ScriptedCoreAudio *o) : Object(o, "enumerator") {}

    ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role,
                                                      IMMDevice **endpoint) override {
        std::lock_guard lock(owner->mutex_);
        HRESULT hr = owner->Enter("GetDefaultAudioEndpoint", this);
        if (dataFlow != eRender || role != eConsole)
            owner->log_.Misuse("GetDefaultAudioEndpoint for another flow or role");
        if (!endpoint)
            return E_POINTER;
        *endpoint = nullptr;
        if (hr != S_OK)
            return hr;
        *endpoint = owner->Adopt(std::make_unique<ScriptedDevice>(owner));
        return S_OK;
    }

    // Runs without an object, so it takes the instance from active; a double must be alive. The
    // creation is counted as CoCreateInstance, the name to give FailCall.
    static HRESULT Create(IMMDeviceEnumerator **enumerator) {
        ScriptedCoreAudio *self = active;
        std::lock_guard lock(self->mutex_);
        HRESULT hr = self->Enter("CoCreateInstance", nullptr);
        *enumerator = nullptr;
        if (hr != S_OK)
            return hr;
        *enumerator = self->Adopt(std::make_unique<ScriptedEnumerator>(self));
        return S_OK;
    }
};

namespace {
const CoreAudioBackend scriptedBackend = {ScriptedEnumerator::Create};
} // namespace

ScriptedCoreAudio::ScriptedCoreAudio(CallLog &log) : log_(log), format_(FloatFormat(2, 48000)) {
    // Set before the backend is installed, so a call routed here finds an instance. The destructor
    // goes the other way round, and the objects are freed after it, which ends the life of every
    // pointer handed out.
    active = this;
    previous_ = SetCoreAudioBackend(&scriptedBackend);
}

ScriptedCoreAudio::~ScriptedCoreAudio() {
    SetCoreAudioBackend(previous_);
    active = nullptr;
}

void ScriptedCoreAudio::SetMixFormat(const WAVEFORMATEX &format) {
    std::lock_guard lock(mutex_);
    format_ = format;
}

void ScriptedCoreAudio::FailCall(const std::string &name, HRESULT result, int nth) {
    std::lock_guard lock(mutex_);
    // A second call for the same name and ordinal replaces the first. S_OK under ordinal 0 makes
    // every call of that name succeed, whatever else is scripted for it.
    failures_[name][nth] = result;
}

void ScriptedCoreAudio::QueuePacket(Packet packet) {
    std::lock_guard lock(mutex_);
    packets_.push_back(std::move(packet));
}

// Released objects stay in objects_, so its size would be too high. With an enumerator and a
// device handed out and the device released, it holds 2 and the answer is 1.
int ScriptedCoreAudio::LiveObjects() const {
    std::lock_guard lock(mutex_);
    int live = 0;
    for (const auto &object : objects_)
        live += object->references > 0;
    return live;
}

// Derives the dependent fields: 2 channels at 48000 give a block of 8 bytes and 384000 bytes a
// second. The last 0 says that no extra format bytes follow the structure.
WAVEFORMATEX ScriptedCoreAudio::FloatFormat(WORD channels, DWORD sampleRate) {
    const WORD blockAlign = static_cast<WORD>(4 * channels);
    return {
        WAVE_FORMAT_IEEE_FLOAT, channels, sampleRate, sampleRate * blockAlign, blockAlign, 32, 0};
}

// 960 samples in 2 channels become 3840 bytes and 480 frames. The sample count should be a
// multiple of channels, as the division drops a partial frame from the count while its bytes stay
// in the packet.
ScriptedCoreAudio::Packet ScriptedCoreAudio::FloatPacket(const std::vector<float> &samples,
                                                         WORD channels, DWORD flags) {
    Packet packet;
    packet.bytes.resize(samples.size() * sizeof(float));
    std::memcpy(packet.bytes.data(), samples.data(), packet.bytes.size());
    packet.frames = static_cast<UINT32>(samples.size() / channels);
    packet.flags = flags;
    return packet;
}
