#include "unnamed_file_refusal.h"

#include <fcntl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "checks/seccomp_filters.h"

namespace {

struct Refused {
    UnnamedFileRefusal refusal;
    const char *name;
    unsigned call;     // the system call refused
    unsigned argument; // whose flags argument
    unsigned flag;     // holds this flag
    unsigned error;    // with this errno
};

// The unnamed file is opened with openat(dir, ".", O_TMPFILE...) and linked with
// linkat(AT_FDCWD, "/proc/self/fd/N", dir, name, AT_SYMLINK_FOLLOW). O_TMPFILE holds
// O_DIRECTORY, which opening any directory passes too: only its own bit is looked at.
constexpr unsigned kTmpfileBit = O_TMPFILE & ~O_DIRECTORY;

constexpr Refused kRefusals[] = {
    {UnnamedFileRefusal::kFileSystem, "file-system", __NR_openat, 2, kTmpfileBit, EOPNOTSUPP},
    {UnnamedFileRefusal::kOldKernel, "old-kernel", __NR_openat, 2, kTmpfileBit, EISDIR},
    {UnnamedFileRefusal::kNoProc, "no-proc", __NR_linkat, 4, AT_SYMLINK_FOLLOW, ENOENT},
};

template <typename Matches> const Refused *FindRefusal(Matches matches) {
    const Refused *found = std::find_if(std::begin(kRefusals), std::end(kRefusals), matches);
    return found == std::end(kRefusals) ? nullptr : found;
}

const Refused *FindRefusal(UnnamedFileRefusal refusal) {
    return FindRefusal([&](const Refused &refused) { return refused.refusal == refusal; });
}

} // namespace

std::optional<UnnamedFileRefusal> UnnamedFileRefusalNamed(const std::string &name) {
    const Refused *refused =
        FindRefusal([&](const Refused &candidate) { return name == candidate.name; });
    if (!refused)
        return std::nullopt;
    return refused->refusal;
}

const char *NameOf(UnnamedFileRefusal refusal) {
    const Refused *refused = FindRefusal(refusal);
    return refused ? refused->name : "";
}

bool RefuseUnnamedFiles(UnnamedFileRefusal refusal) {
    const Refused *refused = FindRefusal(refusal);
    return refused && FailCallsWithFlag(int(refused->call), refused->argument, refused->flag,
                                        int(refused->error));
}
