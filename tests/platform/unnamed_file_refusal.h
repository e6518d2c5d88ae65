#pragma once
// Unnamed files refused on the calling thread, as some file systems and kernels refuse them, so
// that the named events' other way of making their file is held to the same promises. A seccomp
// filter makes the call fail with the error those systems give; other threads are untouched.

#include <optional>
#include <string>

enum class UnnamedFileRefusal {
    kFileSystem, // the file system makes no unnamed files: O_TMPFILE fails with EOPNOTSUPP
    kOldKernel,  // a kernel that knows no O_TMPFILE takes it for a directory: EISDIR
    kNoProc,     // no /proc, so an unnamed file's descriptor cannot be linked: ENOENT
};

// The refusal of that name ("file-system", "old-kernel", "no-proc"), for child processes.
std::optional<UnnamedFileRefusal> UnnamedFileRefusalNamed(const std::string &name);
const char *NameOf(UnnamedFileRefusal refusal);

// False when the filter could not be installed.
bool RefuseUnnamedFiles(UnnamedFileRefusal refusal);
