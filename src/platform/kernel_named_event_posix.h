#pragma once
// Named events shared by every process of one user. The event called N is a small file,
// thrumlet-event-N, in $XDG_RUNTIME_DIR (or, without one, in a private directory
// ${TMPDIR:-/tmp}/thrumlet-<uid>), holding the event's futex word and mapped by every holder.
//
// Holders keep a shared lock on the file's first byte for as long as they hold the event, so
// whoever can take that byte exclusively knows nobody holds the event and starts it afresh: the
// state a killed holder left behind never survives it. Creators and openers decide this one at a
// time under an exclusive lock on the second byte. The locks are open-file-description locks:
// the kernel drops them when a holder closes the file or dies.

#include <cstdint>
#include <memory>

#include "platform/kernel.h"

struct NamedEventFile {
    int descriptor = -1;
    uint32_t *word = nullptr; // the futex word, in a mapping shared with the other holders

    NamedEventFile() = default;
    NamedEventFile(const NamedEventFile &) = delete;
    NamedEventFile &operator=(const NamedEventFile &) = delete;
    ~NamedEventFile();
};

// Joins the named event, creating it when create is set and nobody holds it (then its state is
// initialState). Every handle of this process to one event shares one NamedEventFile. On success
// *result is ERROR_SUCCESS, or ERROR_ALREADY_EXISTS when create found it held; on failure nullptr
// comes back with the reason in *result: ERROR_INVALID_PARAMETER for a name outside
// [A-Za-z0-9_.-] (or holding ".."), ERROR_FILE_NOT_FOUND when opening an event nobody holds,
// ERROR_ACCESS_DENIED when the file or its directory fails the ownership and type checks.
std::shared_ptr<NamedEventFile> JoinNamedEvent(const wchar_t *name, bool create, bool initialState,
                                               DWORD *result);
