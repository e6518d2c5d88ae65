// The Core Audio identifiers the system uses, defined here once, and the enumerator seam that a
// process's manifest can route CLSID_MMDeviceEnumerator to.

#include <initguid.h>

#include "platform/coreaudio.h"
#include "platform/seam.h"

namespace {

HRESULT ClassNotRegistered(IMMDeviceEnumerator **enumerator) {
    if (enumerator)
        *enumerator = nullptr;
    return REGDB_E_CLASSNOTREG;
}

const CoreAudioBackend kUnroutedBackend = {ClassNotRegistered};

const CoreAudioBackend *DefaultCoreAudioBackend() {
    return &kUnroutedBackend;
}

Seam<CoreAudioBackend> seam{DefaultCoreAudioBackend};

} // namespace

HRESULT CreateDeviceEnumeratorFromBackend(IMMDeviceEnumerator **enumerator) {
    return seam.Current().CreateDeviceEnumerator(enumerator);
}

const CoreAudioBackend *SetCoreAudioBackend(const CoreAudioBackend *backend) {
    return seam.Install(backend);
}
