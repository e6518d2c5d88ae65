#pragma once
// Bytes whose tail lies on pages that cannot be read until something touches them: the first
// touch runs a callback (from the signal handler, so it may only store to atomics), opens the
// pages and lets the reading instruction go on as if nothing happened. Shows how far a scan read
// and lets a test act at the exact moment it got there. POSIX only; one instance at a time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <signal.h>

class GuardedBytes {
public:
    // A copy of bytes in which bytes[guardFrom] starts the guarded pages.
    GuardedBytes(const std::vector<uint8_t> &bytes, size_t guardFrom,
                 void (*onFirstTouch)() = nullptr);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    // False when the pages could not be set up; the other members are then not to be used.
    bool Ready() const { return data_ != nullptr; }
    const uint8_t *Data() const { return data_; }
    // Whether anything read at or past bytes[guardFrom].
    bool Touched() const { return touched_.load(); }

private:
    static void OnFault(int signal, siginfo_t *info, void *context);

    void *mapping_ = nullptr;
    size_t mappingBytes_ = 0;
    uint8_t *guard_ = nullptr;
    size_t guardBytes_ = 0;
    uint8_t *data_ = nullptr;
    void (*onFirstTouch_)();
    std::atomic<bool> touched_{false};
    struct sigaction previousSegv_ {};
    struct sigaction previousBus_ {};
};
