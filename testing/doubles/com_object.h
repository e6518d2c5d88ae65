#pragma once
// The base of a double's Core Audio object: ComObject<Interface>. On POSIX it is the platform
// layer's interface itself, which asks only for what the system calls. On Windows the interfaces
// are the system's own COM ones, so ComObject adds IUnknown's QueryInterface and AddRef and every
// method the system never calls; reaching any of them fails the running test. The system's code
// takes no references and asks for no interfaces of its own (CoCreateInstance's bookkeeping is
// kept away from the double by the Windows tests' class server).

#include "platform/coreaudio.h"

#ifdef _WIN32

#include <gtest/gtest.h>

template <typename Interface> struct ComUnknown : Interface {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override {
        if (object)
            *object = nullptr;
        return Unexpected("QueryInterface");
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        Unexpected("AddRef");
        return 1;
    }

protected:
    static HRESULT Unexpected(const char *method) {
        ADD_FAILURE() << method << " called on a scripted Core Audio object";
        return E_NOTIMPL;
    }
};

template <typename Interface> struct ComObject;

template <> struct ComObject<IMMDeviceEnumerator> : ComUnknown<IMMDeviceEnumerator> {
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD,
                                                 IMMDeviceCollection **) override {
        return Unexpected("EnumAudioEndpoints");
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice **) override {
        return Unexpected("GetDevice");
    }
    HRESULT STDMETHODCALLTYPE
    RegisterEndpointNotificationCallback(IMMNotificationClient *) override {
        return Unexpected("RegisterEndpointNotificationCallback");
    }
    HRESULT STDMETHODCALLTYPE
    UnregisterEndpointNotificationCallback(IMMNotificationClient *) override {
        return Unexpected("UnregisterEndpointNotificationCallback");
    }
};

template <> struct ComObject<IMMDevice> : ComUnknown<IMMDevice> {
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore **) override {
        return Unexpected("OpenPropertyStore");
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR *) override { return Unexpected("GetId"); }
    HRESULT STDMETHODCALLTYPE GetState(DWORD *) override { return Unexpected("GetState"); }
};

template <> struct ComObject<IAudioClient> : ComUnknown<IAudioClient> {
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME *) override {
        return Unexpected("GetStreamLatency");
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32 *) override {
        return Unexpected("GetCurrentPadding");
    }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX *,
                                                WAVEFORMATEX **) override {
        return Unexpected("IsFormatSupported");
    }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME *, REFERENCE_TIME *) override {
        return Unexpected("GetDevicePeriod");
    }
    HRESULT STDMETHODCALLTYPE Reset() override { return Unexpected("Reset"); }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override {
        return Unexpected("SetEventHandle");
    }
};

template <> struct ComObject<IAudioCaptureClient> : ComUnknown<IAudioCaptureClient> {};

#else

template <typename Interface> using ComObject = Interface;

#endif
