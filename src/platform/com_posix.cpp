/*
 * Counts initialisations per thread and refuses to create objects while that count is zero; the
 * one class served, the device enumerator, comes from the audio backend.
 */
#include <cstdlib>
#include <cstring>

#include "platform/backends.h"
#include "platform/com.h"

namespace {
// How many successful CoInitialize calls this thread has not yet balanced.
thread_local int initialisations = 0;
} // namespace

bool operator==(const GUID &a, const GUID &b) {
    // The fields fill 16 bytes without padding, so comparing raw bytes equals comparing fields.
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

HRESULT CoInitialize(LPVOID) {
    return initialisations++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    // Without this check a stray call would leave -1, and the next CoInitialize would return
    // S_FALSE with the count at 0.
    if (initialisations > 0)
        --initialisations;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD, REFIID iid, LPVOID *object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (initialisations == 0)
        return CO_E_NOTINITIALIZED;
    if (outer)
        return E_INVALIDARG;
    if (!(clsid == CLSID_MMDeviceEnumerator))
        return REGDB_E_CLASSNOTREG;
    if (!(iid == IID_IMMDeviceEnumerator))
        return E_NOINTERFACE;
    IMMDeviceEnumerator *enumerator = nullptr;
    HRESULT hr = CreateDeviceEnumeratorFromBackend(&enumerator);
    if (hr == S_OK)
        *object = enumerator;
    return hr;
}

LPVOID CoTaskMemAlloc(size_t size) {
    return std::malloc(size);
}

void CoTaskMemFree(LPVOID block) {
    std::free(block);
}
