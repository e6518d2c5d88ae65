/*
 * Defines the audio identifiers and sends enumerator creation through one process-wide backend
 * slot, which SetCoreAudioBackend can replace.
 */
#include "platform/coreaudio.h"

#include "platform/backends.h"
#include "platform/seam.h"

const CLSID CLSID_MMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
const IID IID_IMMDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
const IID IID_IAudioClient = {
    0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
const IID IID_IAudioCaptureClient = {
    0xC8ADBD64, 0xE71E, 0x48A0, {0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17}};

namespace {
Seam<CoreAudioBackend> seam{DefaultCoreAudioBackend};
}

HRESULT CreateDeviceEnumeratorFromBackend(IMMDeviceEnumerator **enumerator) {
    // The current backend is looked up on every call, so a swap affects later enumerators while
    // existing ones keep their own implementation.
    return seam.Current().CreateDeviceEnumerator(enumerator);
}

const CoreAudioBackend *SetCoreAudioBackend(const CoreAudioBackend *backend) {
    return seam.Install(backend);
}
