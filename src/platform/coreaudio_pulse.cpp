#include "platform/backends.h"

namespace {
HRESULT CreateDeviceEnumerator(IMMDeviceEnumerator **enumerator) {
    if (enumerator)
        *enumerator = nullptr;
    return E_NOTIMPL;
}
} // namespace

const CoreAudioBackend kPulseCoreAudioBackend = {CreateDeviceEnumerator};
