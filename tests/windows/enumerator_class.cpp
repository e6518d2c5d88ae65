// Serves CLSID_MMDeviceEnumerator from inside the test program: its manifest names this program
// as the class's in-process server, so CoCreateInstance on any thread, in any apartment, asks
// DllGetClassObject here, and the enumerator comes from whatever SetCoreAudioBackend installed.
// Registering a class object with CoRegisterClassObject instead would reach only the apartment
// that registered it, never the capture worker's.

#include "platform/coreaudio.h"

namespace {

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
        IMMDeviceEnumerator *enumerator = nullptr;
        HRESULT hr = CreateDeviceEnumeratorFromBackend(&enumerator);
        if (hr == S_OK)
            *object = enumerator;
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
