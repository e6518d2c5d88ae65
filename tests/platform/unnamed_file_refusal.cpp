#include "unnamed_file_refusal.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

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

} // namespace

std::optional<UnnamedFileRefusal> UnnamedFileRefusalNamed(const std::string &name) {
    for (const Refused &refused : kRefusals)
        if (name == refused.name)
            return refused.refusal;
    return std::nullopt;
}

const char *NameOf(UnnamedFileRefusal refusal) {
    for (const Refused &refused : kRefusals)
        if (refused.refusal == refusal)
            return refused.name;
    return "";
}

bool RefuseUnnamedFiles(UnnamedFileRefusal refusal) {
    const Refused *refused = nullptr;
    for (const Refused &candidate : kRefusals)
        if (candidate.refusal == refusal)
            refused = &candidate;
    if (!refused)
        return false;
    // The flags' low word: the kernel's seccomp_data is little-endian here.
    const unsigned flags =
        offsetof(seccomp_data, args) + refused->argument * sizeof(seccomp_data::args[0]);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, refused->call, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, refused->flag, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | refused->error),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
