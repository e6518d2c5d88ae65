/*
 * Takes and drops a write lock on one byte of the event's file, without waiting when another open
 * file holds it.
 */
#include "real_parts/held_event_decision.h"

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr off_t kDecisionByte = 1; // the second byte of the event's file
} // namespace

HeldEventDecision::HeldEventDecision(const std::string &eventPath)
    : descriptor_(open(eventPath.c_str(), O_RDWR | O_CLOEXEC)) {}

HeldEventDecision::~HeldEventDecision() {
    if (descriptor_ >= 0)
        close(descriptor_);
}

bool HeldEventDecision::Take() {
    return Lock(F_WRLCK);
}

void HeldEventDecision::Release() {
    Lock(F_UNLCK);
}

bool HeldEventDecision::Lock(short type) {
    // Zeroed because open file description locks require l_pid to be 0; closing the descriptor
    // also drops the lock.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kDecisionByte;
    lock.l_len = 1;
    return descriptor_ >= 0 && fcntl(descriptor_, F_OFD_SETLK, &lock) == 0;
}
