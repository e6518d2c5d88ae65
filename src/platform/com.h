#pragma once
// The component runtime: per-thread initialisation, object creation and the task allocator that
// hands out blocks such as a mix format. HRESULTs count as success only when exactly S_OK.

#ifdef _WIN32
#include "platform/com_win32.h"
#else

#include "platform/kernel.h"

// The calling convention of the runtime's methods, which only 32-bit Windows tells apart.
#ifndef STDMETHODCALLTYPE
#define STDMETHODCALLTYPE
#endif

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID &;
using REFCLSID = const CLSID &;

bool operator==(const GUID &a, const GUID &b);

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_ALL = 0x17;

// Every object the system uses is released through this base; Release returns the remaining
// reference count and frees the object at zero.
struct IUnknown {
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// S_OK the first time on a thread, S_FALSE when the thread is already initialised. Each
// successful call (either result) must be balanced by one CoUninitialize.
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();

// Creates an object of class clsid and returns the interface iid through object. Fails with
// CO_E_NOTINITIALIZED on a thread without COM, REGDB_E_CLASSNOTREG for an unknown class.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD classContext, REFIID iid,
                         LPVOID *object);

LPVOID CoTaskMemAlloc(size_t size);
void CoTaskMemFree(LPVOID block); // nullptr is allowed
#endif
