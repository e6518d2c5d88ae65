#include "platform/backends.h"

namespace {
HANDLE SetThreadCharacteristics(const wchar_t *, DWORD *) {
    return nullptr;
}
BOOL RevertThreadCharacteristics(HANDLE) {
    return FALSE;
}
} // namespace

const MmcssBackend kPosixMmcssBackend = {SetThreadCharacteristics, RevertThreadCharacteristics};
