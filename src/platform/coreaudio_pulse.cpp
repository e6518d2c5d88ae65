// The audio endpoints served by the sound server's client library: the default render endpoint
// is the server's default sink. Works with any server that speaks the library's protocol.

#include <mutex>
#include <new>
#include <utility>

#include "platform/backends.h"
#include "platform/coreaudio_pulse_client.h"
#include "platform/coreaudio_pulse_connection.h"
#include "platform/ref_counted.h"

namespace {

// One sink, as it was when it was the default.
class PulseDevice final : public RefCounted<IMMDevice> {
public:
    // Adds its own reference to connection.
    PulseDevice(PulseConnection *connection, PulseSinkFacts facts)
        : connection_(connection), facts_(std::move(facts)) {
        AddRefPulseConnection(connection_);
    }

    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT *, LPVOID *object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!(iid == IID_IAudioClient))
            return E_NOINTERFACE;
        PulseSinkFacts current;
        HRESULT hr = FindPulseSink(connection_, facts_.index, facts_.name.get(), &current);
        if (hr != S_OK)
            return hr;
        IAudioClient *client = CreatePulseAudioClient(connection_, facts_.index, facts_.name.get());
        if (!client)
            return E_OUTOFMEMORY;
        *object = client;
        return S_OK;
    }

private:
    ~PulseDevice() { ReleasePulseConnection(connection_); }

    PulseConnection *connection_;
    PulseSinkFacts facts_;
};

class PulseDeviceEnumerator final : public RefCounted<IMMDeviceEnumerator> {
public:
    HRESULT GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole, IMMDevice **endpoint) override {
        if (!endpoint)
            return E_POINTER;
        *endpoint = nullptr;
        if (dataFlow != eRender && dataFlow != eCapture)
            return E_INVALIDARG;
        if (dataFlow != eRender)
            return E_NOTFOUND; // only render endpoints are served
        std::lock_guard lock(mutex_);
        PulseConnection *connection = Connect();
        if (!connection)
            return E_NOTFOUND;
        PulseSinkFacts facts;
        PulseLookup lookup;
        {
            std::lock_guard connectionLock(connection->mutex);
            lookup = LookUpDefaultSink(connection, &facts);
        }
        if (lookup != PulseLookup::Found)
            return E_NOTFOUND;
        auto *device = new (std::nothrow) PulseDevice(connection, std::move(facts));
        if (!device)
            return E_OUTOFMEMORY;
        *endpoint = device;
        return S_OK;
    }

private:
    ~PulseDeviceEnumerator() { ReleasePulseConnection(connection_); }

    // The standing connection, or a new one when there was none or it broke (the server may
    // have come back since). Devices handed out keep their own reference to the old one.
    PulseConnection *Connect() {
        if (connection_) {
            std::lock_guard lock(connection_->mutex);
            if (PulseConnectionAlive(connection_))
                return connection_;
        }
        ReleasePulseConnection(connection_);
        connection_ = OpenPulseConnection();
        return connection_;
    }

    std::mutex mutex_;
    PulseConnection *connection_ = nullptr;
};

HRESULT CreateDeviceEnumerator(IMMDeviceEnumerator **enumerator) {
    if (!enumerator)
        return E_POINTER;
    *enumerator = new (std::nothrow) PulseDeviceEnumerator;
    return *enumerator ? S_OK : E_OUTOFMEMORY;
}

} // namespace

const CoreAudioBackend kPulseCoreAudioBackend = {CreateDeviceEnumerator};
