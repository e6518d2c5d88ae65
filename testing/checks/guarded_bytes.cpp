/*
 * Copies the bytes so that a chosen offset falls exactly on a page boundary, then closes the pages
 * from there on. A read beyond it faults into OnFault, which finds the instance through a
 * process-wide pointer, notes the touch and opens the pages. The destructor puts the earlier
 * signal handlers back before it unmaps the memory.
 */
#include "checks/guarded_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

std::atomic<GuardedBytes *> active{nullptr};

size_t RoundUp(size_t bytes, size_t page) {
    return (bytes + page - 1) / page * page;
}

} // namespace

GuardedBytes::GuardedBytes(const std::vector<uint8_t> &bytes, size_t guardFrom,
                           void (*onFirstTouch)())
    : onFirstTouch_(onFirstTouch) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // guardFrom must not exceed bytes.size(), as the subtraction below is unsigned. With 4096-byte
    // pages, 10000 bytes and guardFrom 5000, head and guardBytes_ are both 8192 and the data
    // starts at offset 3192, which puts byte 5000 at 8192.
    const size_t head = RoundUp(guardFrom, page);
    guardBytes_ = RoundUp(bytes.size() - guardFrom, page);
    mappingBytes_ = head + guardBytes_;
    mapping_ =
        mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        return;
    }
    guard_ = static_cast<uint8_t *>(mapping_) + head;
    uint8_t *data = guard_ - guardFrom;
    std::memcpy(data, bytes.data(), bytes.size());

    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    // Set before the handlers and the protection, so that the first fault already finds its
    // instance.
    active = this;
    if (sigaction(SIGSEGV, &action, &previousSegv_) != 0 ||
        sigaction(SIGBUS, &action, &previousBus_) != 0 ||
        mprotect(guard_, guardBytes_, PROT_NONE) != 0)
        return;
    // Set last: any earlier return leaves it null, which is what Ready reports.
    data_ = data;
}

GuardedBytes::~GuardedBytes() {
    if (!mapping_)
        return;
    sigaction(SIGSEGV, &previousSegv_, nullptr);
    sigaction(SIGBUS, &previousBus_, nullptr);
    active = nullptr;
    munmap(mapping_, mappingBytes_);
}

void GuardedBytes::OnFault(int signal, siginfo_t *info, void *) {
    GuardedBytes *self = active.load();
    const auto *at = static_cast<const uint8_t *>(info->si_addr);
    // The exchange lets only the first touch through; a later fault in the same range is treated
    // as foreign.
    if (self && at >= self->guard_ && at < self->guard_ + self->guardBytes_ &&
        !self->touched_.exchange(true)) {
        if (self->onFirstTouch_)
            self->onFirstTouch_();
        mprotect(self->guard_, self->guardBytes_, PROT_READ);
        return; // the read is made again and now succeeds
    }
    // Not ours: the fault happens again under the handler that was there before.
    if (self) {
        sigaction(SIGSEGV, &self->previousSegv_, nullptr);
        sigaction(SIGBUS, &self->previousBus_, nullptr);
    } else {
        std::signal(signal, SIG_DFL);
    }
}
