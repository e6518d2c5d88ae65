#pragma once
// Kernel services the run controller and the two workers cooperate through: named auto-reset
// events, worker threads, the interlocked switch and sleeps. Names, values and result codes are
// the ones a Windows build forwards to the operating system; on POSIX they are implemented in
// kernel_posix.cpp. Nothing here throws: every result is a code.

#ifdef _WIN32
#include "platform/kernel_win32.h"
#else

#include <atomic>
#include <cstddef>
#include <cstdint>

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using HANDLE = void *;
using LPVOID = void *;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef WINAPI
#define WINAPI
#endif

// A handle that is not there. Creation functions return nullptr (0) on failure, never this.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_TIMEOUT = 1460;

inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;

using LPTHREAD_START_ROUTINE = DWORD(WINAPI *)(LPVOID parameter);

// Creates an auto-reset event (manualReset must be FALSE), or opens the one of that name that
// another holder keeps open, in which case its state is shared and GetLastError() answers
// ERROR_ALREADY_EXISTS. A null name gives a private event. A named event is one event for every
// process of this user, and starts afresh (in initialState) once all its holders have gone, even
// killed ones. Names use only A-Z a-z 0-9 _ - . and hold no ".." (else ERROR_INVALID_PARAMETER).
// Returns nullptr on failure; ERROR_ACCESS_DENIED when what stands in the event's place is not
// this user's own event, ERROR_TIMEOUT when another process stays in the middle of creating or
// opening it for too long, ERROR_NOT_ENOUGH_MEMORY when memory runs out.
HANDLE CreateEventW(void *eventAttributes, BOOL manualReset, BOOL initialState,
                    const wchar_t *name);

// Opens an existing named event; nullptr with ERROR_FILE_NOT_FOUND when nobody holds it.
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, const wchar_t *name);

// Releases exactly one waiter and leaves the event reset, or, with nobody waiting, leaves it set
// until the next wait. Sets are not counted.
BOOL SetEvent(HANDLE event);

// Waits on an event (consuming its set) or a thread (until it has ended). Returns WAIT_OBJECT_0,
// WAIT_TIMEOUT, or WAIT_FAILED at once for nullptr, INVALID_HANDLE_VALUE or a closed handle.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Waits until one of count events (1 to MAXIMUM_WAIT_OBJECTS) is set and consumes the set of the
// first one in the list that is: returns WAIT_OBJECT_0 plus its index, and the others keep their
// sets. WAIT_TIMEOUT when none came in time; WAIT_FAILED at once when a handle is not an event
// (nullptr, INVALID_HANDLE_VALUE, closed, a thread) or waitAll is TRUE, which is not offered.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds);

// The handle is unusable afterwards. A thread keeps running when its handle is closed.
BOOL CloseHandle(HANDLE handle);

// Starts routine(parameter) on a new thread at once. Returns a waitable handle, or nullptr.
HANDLE CreateThread(void *threadAttributes, size_t stackSize, LPTHREAD_START_ROUTINE routine,
                    LPVOID parameter, DWORD creationFlags, DWORD *threadId);

// STILL_ACTIVE while the thread runs, then the routine's return value.
BOOL GetExitCodeThread(HANDLE thread, DWORD *exitCode);

// Atomically stores exchange when *destination equals comparand; returns the value found.
LONG InterlockedCompareExchange(std::atomic<LONG> *destination, LONG exchange, LONG comparand);

void Sleep(DWORD milliseconds);

// The calling thread's last error code, set by the functions above when they fail (and by
// CreateEventW when it opened an existing event).
DWORD GetLastError();

// Sets the calling thread's last error code; the other platform services report through it too.
void SetLastError(DWORD error);
#endif
