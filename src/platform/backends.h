#pragma once
// The real backends, one per service, and the one place that picks which of them serves by
// default on this operating system.

#include "platform/coreaudio.h"
#include "platform/mmcss.h"
#include "platform/xinput.h"

extern const XInputBackend kSdlXInputBackend;         // xinput_sdl.cpp
extern const CoreAudioBackend kPulseCoreAudioBackend; // coreaudio_pulse.cpp
extern const MmcssBackend kPosixMmcssBackend;         // mmcss_posix.cpp

const XInputBackend *DefaultXInputBackend();
const CoreAudioBackend *DefaultCoreAudioBackend();
const MmcssBackend *DefaultMmcssBackend();

// Creates a device enumerator through whichever Core Audio backend is installed; the component
// runtime's CoCreateInstance serves CLSID_MMDeviceEnumerator with it.
HRESULT CreateDeviceEnumeratorFromBackend(IMMDeviceEnumerator **enumerator);
