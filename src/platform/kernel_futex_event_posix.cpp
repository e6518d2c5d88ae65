#include "platform/kernel_futex_event_posix.h"

#include <linux/futex.h>
#include <linux/time_types.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

constexpr uint32_t kSet = 1;
constexpr uint32_t kReset = 0;
// Without the vectored wait, how long the first of several events is slept on before the others
// are looked at again.
constexpr DWORD kSliceMs = 10;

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

bool Before(const timespec &a, const timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool TryConsume(std::atomic_ref<uint32_t> state) {
    uint32_t expected = kSet;
    return state.compare_exchange_strong(expected, kReset, std::memory_order_acquire,
                                         std::memory_order_relaxed);
}

// Sleeps until a wake-up on any of the words, a word that no longer holds what was seen, or
// until (nullptr: no bound). Returns 0 for the first two (look again), else -1 with errno set.
// FUTEX_WAIT_BITSET and the vectored wait take an absolute CLOCK_MONOTONIC time, so wake-ups that
// find the set already taken do not stretch the time-out.
long SleepOnAny(const FutexEvent *events, const uint32_t *seen, DWORD count,
                const timespec *until) {
    if (count == 1)
        return Futex(events[0].word, FUTEX_WAIT_BITSET, events[0].shared, seen[0], until) == 0 ? 0
                                                                                               : -1;
#ifdef __NR_futex_waitv
    futex_waitv waiters[MAXIMUM_WAIT_OBJECTS] = {};
    for (DWORD i = 0; i < count; ++i)
        waiters[i] = {seen[i], reinterpret_cast<uintptr_t>(events[i].word),
                      FUTEX_32 | (events[i].shared ? 0u : unsigned(FUTEX_PRIVATE_FLAG)), 0};
    __kernel_timespec kernelUntil{};
    if (until)
        kernelUntil = {until->tv_sec, until->tv_nsec};
    if (syscall(__NR_futex_waitv, waiters, count, 0, until ? &kernelUntil : nullptr,
                CLOCK_MONOTONIC) >= 0)
        return 0;
    if (errno != ENOSYS && errno != EPERM)
        return -1;
#endif
    // Kernels before 5.16, and sandboxes that refuse the vectored wait: one event is slept on in
    // short slices and the others are looked at between them. It is the last: callers list first
    // what ends a wait early (a stop) and last what they serve, whose wake then comes at once.
    const timespec slice = DeadlineAfter(kSliceMs);
    const DWORD slept = count - 1;
    return Futex(events[slept].word, FUTEX_WAIT_BITSET, events[slept].shared, seen[slept],
                 until && Before(*until, slice) ? until : &slice) == 0
               ? 0
               : -1;
}

} // namespace

void SetFutexEvent(uint32_t *word, bool shared) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(word); // the kernel's store below publishes what came before, unseen by it
#endif
    // The store and the wake in one call, so that a setter killed at any moment either set the
    // event and woke its waiters or did neither: a set stored by a process that died before its
    // wake would leave every waiter asleep beside it. Every sleeper is woken, not just one: only
    // the waiter whose exchange succeeds takes the set and the others sleep again. A single wake
    // would strand the set if the woken waiter belonged to a process killed before it took it.
    const int operation = FUTEX_WAKE_OP | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    if (syscall(SYS_futex, word, operation, INT_MAX, nullptr, word,
                FUTEX_OP(FUTEX_OP_SET, kSet, FUTEX_OP_CMP_EQ, 0)) != -1)
        return;
    // A kernel or sandbox without the combined call.
    std::atomic_ref<uint32_t>(*word).store(kSet, std::memory_order_release);
    Futex(word, FUTEX_WAKE, shared, INT_MAX, nullptr);
}

DWORD WaitFutexEvent(uint32_t *word, bool shared, DWORD milliseconds) {
    const FutexEvent event{word, shared};
    return WaitFutexEvents(&event, 1, milliseconds);
}

DWORD WaitFutexEvents(const FutexEvent *events, DWORD count, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS)
        return WAIT_FAILED;
    const bool forever = milliseconds == INFINITE;
    const timespec deadline = forever ? timespec{} : DeadlineAfter(milliseconds);
    uint32_t seen[MAXIMUM_WAIT_OBJECTS];
    for (bool timedOut = milliseconds == 0;;) {
        // In list order, and only one: the events after the one taken keep their sets. Once the
        // time is up every event is looked at once more, so that a set made while this waiter
        // slept on another word, or as its time ran out, is taken rather than reported missing.
        for (DWORD i = 0; i < count; ++i)
            if (TryConsume(std::atomic_ref<uint32_t>(*events[i].word)))
                return WAIT_OBJECT_0 + i;
        if (timedOut)
            return WAIT_TIMEOUT;
        // Sleep on the values just seen, whatever they are, so that a word another process left
        // in an unexpected state is slept on rather than spun on until the next set.
        bool anySet = false;
        for (DWORD i = 0; i < count; ++i) {
            seen[i] = std::atomic_ref<uint32_t>(*events[i].word).load(std::memory_order_relaxed);
            anySet = anySet || seen[i] == kSet;
        }
        if (anySet)
            continue;
        if (SleepOnAny(events, seen, count, forever ? nullptr : &deadline) == 0)
            continue;
        if (errno == ETIMEDOUT) {
            timedOut = !forever && !Before(DeadlineAfter(0), deadline);
            continue;
        }
        if (errno != EAGAIN && errno != EINTR)
            return WAIT_FAILED;
    }
}
