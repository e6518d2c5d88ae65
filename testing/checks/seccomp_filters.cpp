#include "checks/seccomp_filters.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

namespace {

// Installs program, after what every filter starts with: calls of another architecture, and of
// another system call than number, are let through.
int Install(int number, const sock_filter *body, size_t length, unsigned flags) {
    sock_filter filter[16] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(number), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    constexpr size_t kPrologue = 6;
    if (kPrologue + length > std::size(filter))
        return -1;
    for (size_t i = 0; i < length; ++i)
        filter[kPrologue + i] = body[i];
    sock_fprog program{static_cast<unsigned short>(kPrologue + length), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    return int(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program));
}

} // namespace

bool RefuseVectoredWait() {
    const sock_filter body[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS)};
    if (Install(__NR_futex_waitv, body, std::size(body), 0) != 0)
        return false;
    return syscall(__NR_futex_waitv, nullptr, 0, 0, nullptr, 0) == -1 && errno == ENOSYS;
}

int FilterFutexCalls(unsigned command, bool sharedOnly, uint32_t action) {
    const unsigned ignored = sharedOnly ? unsigned(FUTEX_CLOCK_REALTIME)
                                        : unsigned(FUTEX_CLOCK_REALTIME | FUTEX_PRIVATE_FLAG);
    const sock_filter body[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, ~ignored),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, command, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, action),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const bool notify = action == SECCOMP_RET_USER_NOTIF;
    const int result = Install(SYS_futex, body, std::size(body),
                               notify ? unsigned(SECCOMP_FILTER_FLAG_NEW_LISTENER) : 0u);
    return result < 0 ? -1 : notify ? result : 0;
}

bool FailCallsWithFlag(int number, unsigned argument, unsigned flag, int error) {
    if (argument >= std::size(seccomp_data{}.args))
        return false;
    // The argument's low word: the kernel's seccomp_data is little-endian here.
    const unsigned word = offsetof(seccomp_data, args) + argument * sizeof(seccomp_data::args[0]);
    const sock_filter body[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, word),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flag, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | unsigned(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return Install(number, body, std::size(body), 0) == 0;
}
