#pragma once
// System calls of the calling thread answered otherwise, by seccomp filters: the vectored futex
// wait refused as a kernel before 5.16 or a sandbox refuses it, a futex operation refused or
// killed at, or handed to a supervisor first; a call refused by one of its flags. A filter holds
// for the calling thread and every thread it starts from then on, and cannot be taken back.

#include <cstdint>

// Makes futex_waitv fail with ENOSYS. False when the filter could not be installed.
bool RefuseVectoredWait();

// Answers action (a SECCOMP_RET_ value) to every futex call whose command, the private flag and
// the clock flag aside, is command; when sharedOnly, only to those without the private flag (a
// word shared between processes). Returns the listener's descriptor for SECCOMP_RET_USER_NOTIF,
// 0 for any other action, -1 when the filter could not be installed.
int FilterFutexCalls(unsigned command, bool sharedOnly, uint32_t action);

// Makes every call of the system call number whose argument (the index of one of its six;
// its low 32 bits) holds any bit of flag fail with error. False when the filter could not be
// installed.
bool FailCallsWithFlag(int number, unsigned argument, unsigned flag, int error);
