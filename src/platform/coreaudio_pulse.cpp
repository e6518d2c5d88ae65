// The audio endpoints served by the sound server's client library: the default render endpoint
// is the server's default sink. Works with any server that speaks the library's protocol.

#include <atomic>
#include <mutex>
#include <new>

#include "platform/backends.h"
#include "platform/coreaudio_pulse_client.h"
#include "platform/coreaudio_pulse_connection.h"

namespace {

constexpr const char *kClientName = "Thrumlet";

// One sink, as it was when it was the default.
class PulseDevice final : public IMMDevice {
public:
    // Takes over facts; adds its own reference to connection.
    PulseDevice(PulseConnection *connection, PulseSinkFacts facts)
        : connection_(connection), facts_(facts) {
        AddRefPulseConnection(connection_);
    }

    ULONG Release() override {
        ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT *, LPVOID *object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!(iid == IID_IAudioClient))
            return E_NOINTERFACE;
        PulseSinkFacts current;
        PulseLookup lookup;
        {
            std::lock_guard lock(connection_->mutex);
            lookup = LookUpSink(connection_, facts_.index, facts_.name, &current);
        }
        if (lookup == PulseLookup::ServerGone)
            return AUDCLNT_E_SERVICE_NOT_RUNNING;
        if (lookup == PulseLookup::Missing)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        FreeSinkFacts(&current);
        IAudioClient *client = CreatePulseAudioClient(connection_, facts_.index, facts_.name);
        if (!client)
            return E_OUTOFMEMORY;
        *object = client;
        return S_OK;
    }

private:
    ~PulseDevice() {
        FreeSinkFacts(&facts_);
        ReleasePulseConnection(connection_);
    }

    std::atomic<ULONG> references_{1};
    PulseConnection *connection_;
    PulseSinkFacts facts_;
};

class PulseDeviceEnumerator final : public IMMDeviceEnumerator {
public:
    ULONG Release() override {
        ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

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
        auto *device = new (std::nothrow) PulseDevice(connection, facts);
        if (!device) {
            FreeSinkFacts(&facts);
            return E_OUTOFMEMORY;
        }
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
        connection_ = OpenPulseConnection(kClientName);
        return connection_;
    }

    std::atomic<ULONG> references_{1};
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
