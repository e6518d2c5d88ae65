/*
 * Each function returns the address of a constant table, so callers never free it.
 */
#include "platform/backends.h"

const XInputBackend *DefaultXInputBackend() {
    return &kSdlXInputBackend;
}
const CoreAudioBackend *DefaultCoreAudioBackend() {
    return &kPulseCoreAudioBackend;
}
const MmcssBackend *DefaultMmcssBackend() {
    return &kPosixMmcssBackend;
}
