// Serves CLSID_MMDeviceEnumerator from inside the test program: its manifest names this program
// as the class's in-process server, so CoCreateInstance on any thread, in any apartment, asks
// DllGetClassObject here, and the enumerator comes from whatever SetCoreAudioBackend installed.
// Registering a class object with CoRegisterClassObject instead would reach only the apartment
// that registered it, never the capture worker's.

#include "platform/coreaudio.h"

#include <atomic>

namespace {

// What CoCreateInstance hands out: the installed enumerator behind a reference count of its
// own. The runtime's bookkeeping on a new object (it asks for the interface again and drops its
// first reference) stays here, so the installed enumerator sees exactly what the system's code
// does with it: the calls, and one Release at the end.
struct CountedEnumerator final : IMMDeviceEnumerator {
    explicit CountedEnumerator(IMMDeviceEnumerator *installed) : inner(installed) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMMDeviceEnumerator) {
            AddRef();
            *object = static_cast<IMMDeviceEnumerator *>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references;
        if (left == 0) {
            inner->Release();
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD mask,
                                                 IMMDeviceCollection **devices) override {
        return inner->EnumAudioEndpoints(flow, mask, devices);
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role,
                                                      IMMDevice **endpoint) override {
        return inner->GetDefaultAudioEndpoint(flow, role, endpoint);
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice **device) override {
        return inner->GetDevice(id, device);
    }
    HRESULT STDMETHODCALLTYPE
    RegisterEndpointNotificationCallback(IMMNotificationClient *client) override {
        return inner->RegisterEndpointNotificationCallback(client);
    }
    HRESULT STDMETHODCALLTYPE
    UnregisterEndpointNotificationCallback(IMMNotificationClient *client) override {
        return inner->UnregisterEndpointNotificationCallback(client);
    }

    IMMDeviceEnumerator *const inner;
    std::atomic<ULONG> references{1};
};

struct EnumeratorFactory final : IClassFactory {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // One static instance: it outlives every reference.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        if (!(iid == IID_IMMDeviceEnumerator))
            return E_NOINTERFACE;
        IMMDeviceEnumerator *installed = nullptr;
        HRESULT hr = CreateDeviceEnumeratorFromBackend(&installed);
        if (hr == S_OK)
            *object = static_cast<IMMDeviceEnumerator *>(new CountedEnumerator(installed));
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

EnumeratorFactory factory;

} // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    DllGetClassObject(REFCLSID clsid, REFIID iid, void **object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_MMDeviceEnumerator))
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, object);
}
