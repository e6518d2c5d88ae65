#include "platform/kernel_futex_event_posix.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

namespace {

constexpr uint32_t kSet = 1;
constexpr uint32_t kReset = 0;

long Futex(uint32_t *word, int operation, bool shared, uint32_t value, const timespec *deadline) {
    if (!shared)
        operation |= FUTEX_PRIVATE_FLAG;
    return syscall(SYS_futex, word, operation, value, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

timespec DeadlineAfter(DWORD milliseconds) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long nanoseconds = now.tv_nsec + static_cast<long long>(milliseconds % 1000) * 1000000LL;
    return timespec{
        static_cast<time_t>(now.tv_sec + milliseconds / 1000 + nanoseconds / 1000000000LL),
        static_cast<long>(nanoseconds % 1000000000LL)};
}

bool TryConsume(std::atomic_ref<uint32_t> state) {
    uint32_t expected = kSet;
    return state.compare_exchange_strong(expected, kReset, std::memory_order_acquire,
                                         std::memory_order_relaxed);
}

} // namespace

void SetFutexEvent(uint32_t *word, bool shared) {
    std::atomic_ref<uint32_t>(*word).store(kSet, std::memory_order_release);
    // Every sleeper is woken, not just one: only the waiter whose exchange succeeds takes the set
    // and the others sleep again. A single wake would strand the set if the woken waiter belonged
    // to a process that was killed before it could take it.
    Futex(word, FUTEX_WAKE, shared, INT_MAX, nullptr);
}

DWORD WaitFutexEvent(uint32_t *word, bool shared, DWORD milliseconds) {
    std::atomic_ref<uint32_t> state(*word);
    const bool forever = milliseconds == INFINITE;
    const timespec deadline = forever ? timespec{} : DeadlineAfter(milliseconds);
    for (;;) {
        if (TryConsume(state))
            return WAIT_OBJECT_0;
        if (milliseconds == 0)
            return WAIT_TIMEOUT;
        // Sleep on the value just seen, whatever it is, so that a word another process left in an
        // unexpected state is slept on rather than spun on until the next set.
        uint32_t seen = state.load(std::memory_order_relaxed);
        if (seen == kSet)
            continue;
        // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline, so wake-ups that find the
        // set already taken do not stretch the time-out.
        if (Futex(word, FUTEX_WAIT_BITSET, shared, seen, forever ? nullptr : &deadline) == 0)
            continue;
        if (errno == ETIMEDOUT)
            return WAIT_TIMEOUT;
        if (errno != EAGAIN && errno != EINTR)
            return WAIT_FAILED;
    }
}
