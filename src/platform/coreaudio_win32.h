#pragma once
// On Windows the audio endpoints and streams are the system's MMDevice and WASAPI interfaces.

#include "platform/com.h"

#include <audioclient.h>
#include <mmdeviceapi.h>

// The seam behind CoCreateInstance(CLSID_MMDeviceEnumerator, ...) where a process routes that
// class to itself through its manifest (the test programs do; Thrumlet.exe does not, so it always
// gets the system's enumerator). Creates a fresh enumerator with one reference.
struct CoreAudioBackend {
    HRESULT (*CreateDeviceEnumerator)(IMMDeviceEnumerator **enumerator);
};

// Routes enumerator creation to backend (nullptr restores the default, which answers
// REGDB_E_CLASSNOTREG); returns the one in use before.
const CoreAudioBackend *SetCoreAudioBackend(const CoreAudioBackend *backend);

// Creates a device enumerator through whichever backend is installed.
HRESULT CreateDeviceEnumeratorFromBackend(IMMDeviceEnumerator **enumerator);
