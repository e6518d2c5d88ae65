/*
 * Forwards thread registration and its reversal to whichever backend the seam currently holds, so
 * installing another one redirects later calls without changing their callers.
 */
#include "platform/mmcss.h"

#include "platform/backends.h"
#include "platform/seam.h"

namespace {
Seam<MmcssBackend> seam{DefaultMmcssBackend};
}

HANDLE AvSetMmThreadCharacteristicsW(const wchar_t *taskName, DWORD *taskIndex) {
    return seam.Current().SetThreadCharacteristics(taskName, taskIndex);
}

BOOL AvRevertMmThreadCharacteristics(HANDLE registration) {
    return seam.Current().RevertThreadCharacteristics(registration);
}

const MmcssBackend *SetMmcssBackend(const MmcssBackend *backend) {
    return seam.Install(backend);
}
