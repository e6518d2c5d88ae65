// The multimedia scheduler on POSIX: a registration moves the calling thread to real-time
// scheduling where the process may do so, and remembers what the thread had so that reverting
// restores it exactly. Registration handles are keys into a process-wide table, as kernel handles
// are, so that an unknown or already reverted handle fails cleanly instead of touching freed
// memory.

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <optional>

#include "platform/backends.h"

namespace {

// High enough to run ahead of ordinary work, well below the priorities of the kernel's and the
// sound server's own real-time threads.
constexpr int kRealTimePriority = 10;

struct Registration {
    pid_t thread;
    int previousPolicy;
    sched_param previousParameters;
};

struct RegistrationTable {
    std::mutex mutex;
    // Two more than a multiple of four: never a kernel handle's value, nor null or -1.
    uintptr_t next = 2;
    std::map<uintptr_t, Registration> registrations;
};

RegistrationTable &Table() {
    // Never destroyed: a capture worker may revert its registration after main has returned.
    // Built in place, so that making it needs no memory that could run out.
    alignas(RegistrationTable) static unsigned char storage[sizeof(RegistrationTable)];
    static RegistrationTable *table = new (storage) RegistrationTable;
    return *table;
}

// nullptr when out of memory: the caller's thread must not meet an exception.
HANDLE Insert(const Registration &registration) {
    RegistrationTable &table = Table();
    std::lock_guard lock(table.mutex);
    uintptr_t value = table.next;
    try {
        table.registrations.emplace(value, registration);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    table.next += 4;
    return reinterpret_cast<HANDLE>(value);
}

// Takes the registration out of the table, so that each one is reverted at most once.
std::optional<Registration> Remove(HANDLE handle) {
    RegistrationTable &table = Table();
    std::lock_guard lock(table.mutex);
    auto found = table.registrations.find(reinterpret_cast<uintptr_t>(handle));
    if (found == table.registrations.end())
        return std::nullopt;
    Registration registration = found->second;
    table.registrations.erase(found);
    return registration;
}

pid_t CallingThread() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// SCHED_FIFO at kRealTimePriority, or at what RLIMIT_RTPRIO allows an unprivileged process.
// Children forked by this thread start at normal priority.
void TryRealTime(pid_t thread) {
    int priority = std::min(kRealTimePriority, sched_get_priority_max(SCHED_FIFO));
    sched_param parameters{};
    parameters.sched_priority = priority;
    if (sched_setscheduler(thread, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameters) == 0)
        return;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0)
        return;
    parameters.sched_priority =
        static_cast<int>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(priority)));
    sched_setscheduler(thread, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameters);
}

HANDLE SetThreadCharacteristics(const wchar_t *taskName, DWORD *taskIndex) {
    if (!taskName || !taskIndex)
        return nullptr;
    Registration registration{};
    registration.thread = CallingThread();
    registration.previousPolicy = sched_getscheduler(registration.thread);
    if (registration.previousPolicy < 0 ||
        sched_getparam(registration.thread, &registration.previousParameters) != 0)
        return nullptr;
    // Kept before the thread is raised, so that a refused registration leaves it as it was.
    HANDLE handle = Insert(registration);
    if (!handle) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    TryRealTime(registration.thread);
    if (*taskIndex == 0)
        *taskIndex = 1; // the one task this scheduler knows
    return handle;
}

BOOL RevertThreadCharacteristics(HANDLE handle) {
    const std::optional<Registration> registration = Remove(handle);
    if (!registration) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    bool restored = sched_setscheduler(registration->thread, registration->previousPolicy,
                                       &registration->previousParameters) == 0;
    return restored ? TRUE : FALSE;
}

} // namespace

const MmcssBackend kPosixMmcssBackend = {SetThreadCharacteristics, RevertThreadCharacteristics};
