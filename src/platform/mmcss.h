#pragma once
// The multimedia scheduler: registers the calling thread for time-critical work under a task
// name. Best effort: without the privilege for real-time scheduling the registration still
// succeeds at normal priority. Reverting restores what the thread had.

#ifdef _WIN32
#include "platform/mmcss_win32.h"
#else

#include "platform/kernel.h"

// A non-null registration handle, or nullptr when the registration is refused.
HANDLE AvSetMmThreadCharacteristicsW(const wchar_t *taskName, DWORD *taskIndex);
BOOL AvRevertMmThreadCharacteristics(HANDLE registration);

// The seam behind the two calls above; the default is chosen in platform/backends.cpp.
struct MmcssBackend {
    HANDLE (*SetThreadCharacteristics)(const wchar_t *taskName, DWORD *taskIndex);
    BOOL (*RevertThreadCharacteristics)(HANDLE registration);
};

// Routes the calls to backend (nullptr restores the default); returns the one in use before.
const MmcssBackend *SetMmcssBackend(const MmcssBackend *backend);
#endif
