#pragma once
// Named events shared by every process of one user. The event called N is a small file,
// thrumlet-event-N, in $XDG_RUNTIME_DIR when that is a directory of this user that nobody else may
// enter (else, as without one, in a private directory ${TMPDIR:-/tmp}/thrumlet-<uid>), holding
// the event's futex word and mapped by every holder.
//
// Holders keep a shared lock on the file's first byte for as long as they hold the event, so
// whoever can take that byte exclusively knows nobody holds the event and starts it afresh: the
// state a killed holder left behind never survives it. Creators and openers decide this one at a
// time under an exclusive lock on the second byte. The locks are open-file-description locks:
// the kernel drops them when a holder closes the file or dies.
//
// A creator makes the file with no name, whole, and then gives it its one name, so that a creator
// killed at any moment leaves no file or the whole one. Where the file system or the kernel makes
// no unnamed file, it makes the file under a temporary name, holding the second byte's lock until
// that name is gone again; the next creation removes what a creator killed there left.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/kernel.h"

struct NamedEventFile {
    int descriptor = -1;
    uint32_t *word = nullptr; // the futex word, in a mapping shared with the other holders

    NamedEventFile() = default;
    NamedEventFile(const NamedEventFile &) = delete;
    NamedEventFile &operator=(const NamedEventFile &) = delete;
    ~NamedEventFile();
};

// How long a join waits for another process to finish deciding: that takes a few system calls,
// so only a process stopped or stuck in the middle holds it this long.
inline constexpr std::chrono::milliseconds kNamedEventDecisionWait{2000};

// Joins the named event, creating it when create is set and nobody holds it (then its state is
// initialState). Every handle of this process to one event shares one NamedEventFile. On success
// *result is ERROR_SUCCESS, or ERROR_ALREADY_EXISTS when create found it held; on failure nullptr
// comes back with the reason in *result: ERROR_INVALID_PARAMETER for a name outside
// [A-Za-z0-9_.-] (or holding ".."), ERROR_FILE_NOT_FOUND when opening an event nobody holds,
// ERROR_ACCESS_DENIED when the file or its directory fails the ownership and type checks or
// cannot be opened, ERROR_TIMEOUT when another process kept the decision past
// kNamedEventDecisionWait, ERROR_NOT_ENOUGH_MEMORY when the mapping failed. Other allocations
// that fail throw std::bad_alloc, which the callers turn into ERROR_NOT_ENOUGH_MEMORY.
std::shared_ptr<NamedEventFile> JoinNamedEvent(const wchar_t *name, bool create, bool initialState,
                                               DWORD *result);

// What stood in the way of a join, in more detail than a result code, for a tool that tells a
// person what happened.
enum class NamedEventFault {
    kNone,
    kFolderUnusable,  // the folder cannot be made or opened: error
    kFolderLink,      // the private fallback folder is a symbolic link
    kFolderNotFolder, // something else stands at the folder's path
    kFolderForeign,   // the folder is another user's: status.st_uid
    kFolderOpen,      // others may enter the folder: status.st_mode
    kFileUnusable,    // the file cannot be opened or locked: error
    kFileLink,        // the file's name is a symbolic link
    kFileNotRegular,  // status.st_mode
    kFileWrongSize,   // status.st_size
    kFileLinks,       // the file has other names too: status.st_nlink
    kFileForeign,     // status.st_uid
    kFileUndecided,   // another process kept the decision past kNamedEventDecisionWait
};

struct NamedEventFailure {
    NamedEventFault fault;
    int error;          // the errno met, 0 when none
    struct stat status; // what was found at path, where the fault is about it
    char path[4096];    // the folder or file the fault is about
};

// The fault of the last join on this thread that failed on its folder or file, or that passed
// over the runtime directory (and went on in the fallback). Joins refused for their name, for an
// event nobody holds or for want of memory leave it as it was.
const NamedEventFailure &LastNamedEventFailure();

// Whether the named events live in $XDG_RUNTIME_DIR, and when not, why it was passed over.
enum class RuntimeDirectoryUse {
    kUsed,
    kUnset,
    kNotAbsolute, // set, but not to an absolute path (or empty), so ignored
    kRefused,     // not a private directory of this user: refusal says why
};

// Where the named events of this process live, for a tool that tells a person where it looked:
// the folder a join would use, found by the same checks, without making or changing anything.
struct NamedEventFolder {
    std::string path; // $XDG_RUNTIME_DIR, or the private fallback
    RuntimeDirectoryUse runtime = RuntimeDirectoryUse::kUnset;
    std::string runtimeValue;    // $XDG_RUNTIME_DIR as set, empty when unset
    NamedEventFailure refusal{}; // for kRefused: what is wrong with it
};

NamedEventFolder FindNamedEventFolder();

// The name of the event's file in that folder; false for a name no event may have.
bool NamedEventFileName(const wchar_t *name, std::string *fileName);
