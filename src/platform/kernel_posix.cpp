// Kernel objects on POSIX threads. Handles index a process-wide table so that a closed or unknown
// handle fails cleanly instead of touching freed memory. Events are futex words: private to the
// process when unnamed, in a file mapping shared by every holder when named.

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "platform/kernel.h"
#include "platform/kernel_futex_event_posix.h"
#include "platform/kernel_named_event_posix.h"

namespace {

// Serves Win32-style event, thread, wait and handle calls from one table of reference-counted
// objects. A creating call puts an object in the table and returns its key as the handle. Later
// calls look the key up, take a share of the object and work on it after the table's lock is
// released, so a long wait holds up no other call and a close meanwhile leaves the object alive.
// Failures put their code in lastError, which each thread has for itself.
thread_local DWORD lastError = ERROR_SUCCESS;

struct KernelObject {
    virtual ~KernelObject() = default;
    virtual DWORD Wait(DWORD milliseconds) = 0;
};

// One handle's view of an event: its own word when unnamed, else the word in the file mapping
// that every holder of the name shares.
struct EventObject final : KernelObject {
    // Null means unnamed. Word and Shared both go by this, so it is settled before the event
    // enters the table.
    std::shared_ptr<NamedEventFile> named;
    alignas(uint32_t) uint32_t ownWord = 0;

    // An unnamed event's word lies inside this object, so the pointer is good only while a share
    // of the event is held.
    uint32_t *Word() { return named ? named->word : &ownWord; }
    bool Shared() const { return named != nullptr; }
    DWORD Wait(DWORD milliseconds) override {
        return WaitFutexEvent(Word(), Shared(), milliseconds);
    }
};

struct ThreadObject final : KernelObject {
    std::mutex mutex;
    std::condition_variable ended;
    DWORD exitCode = STILL_ACTIVE;
    // Kept apart from exitCode because a routine may itself return the value of STILL_ACTIVE.
    bool finished = false;

    // The flag is tested before blocking and is never reset, so waiting on an ended thread
    // succeeds at once, however often. Zero milliseconds just polls.
    DWORD Wait(DWORD milliseconds) override {
        std::unique_lock lock(mutex);
        auto done = [&] { return finished; };
        if (milliseconds == INFINITE)
            ended.wait(lock, done);
        else if (!ended.wait_for(lock, std::chrono::milliseconds(milliseconds), done))
            return WAIT_TIMEOUT;
        return WAIT_OBJECT_0;
    }
};

struct HandleTable {
    std::mutex mutex;
    // Handles run 4, 8, 12 and so on: never null, which means failure, and not reused after a
    // close, so a stale handle does not reach a newer object.
    uintptr_t next = 4;
    std::map<uintptr_t, std::shared_ptr<KernelObject>> objects;
};

HandleTable &Table() {
    static HandleTable *table = new HandleTable; // never destroyed: workers may outlive main
    return *table;
}

HANDLE Insert(std::shared_ptr<KernelObject> object) {
    HandleTable &table = Table();
    std::lock_guard lock(table.mutex);
    uintptr_t value = table.next;
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

// The share is copied under the lock, so a concurrent CloseHandle cannot destroy the object
// between finding and using it.
std::shared_ptr<KernelObject> Lookup(HANDLE handle) {
    HandleTable &table = Table();
    std::lock_guard lock(table.mutex);
    auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    return found == table.objects.end() ? nullptr : found->second;
}

HANDLE Fail(DWORD error) {
    lastError = error;
    return nullptr;
}

struct ThreadStart {
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    std::shared_ptr<ThreadObject> object;
};

void *RunThread(void *argument) {
    // Takes over the ThreadStart, whose share keeps the object alive even if the handle is closed
    // early. The lock below is declared later and so released first, before that share can destroy
    // the mutex.
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart *>(argument));
    DWORD code = start->routine(start->parameter);
    std::lock_guard lock(start->object->mutex);
    start->object->exitCode = code;
    start->object->finished = true;
    start->object->ended.notify_all();
    return nullptr;
}

// A new handle to a private event (no name) or to the named one, joined or made. Running out of
// memory refuses the handle like any other failure: nothing is thrown at the caller.
HANDLE NewEventHandle(const wchar_t *name, bool create, bool initialState) {
    try {
        auto event = std::make_shared<EventObject>();
        DWORD result = ERROR_SUCCESS;
        if (name) {
            event->named = JoinNamedEvent(name, create, initialState, &result);
            if (!event->named)
                return Fail(result);
        } else {
            event->ownWord = initialState ? 1 : 0;
        }
        HANDLE handle = Insert(std::move(event));
        // Set on success too, so the caller can read what JoinNamedEvent reported along with a
        // valid handle.
        lastError = result;
        return handle;
    } catch (const std::bad_alloc &) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

} // namespace

HANDLE CreateEventW(void *, BOOL manualReset, BOOL initialState, const wchar_t *name) {
    if (manualReset)
        return Fail(ERROR_INVALID_PARAMETER);
    return NewEventHandle(name, true, initialState != FALSE);
}

HANDLE OpenEventW(DWORD, BOOL, const wchar_t *name) {
    // Refused here because NewEventHandle would take a null name as a request for a new private
    // event.
    if (!name)
        return Fail(ERROR_INVALID_PARAMETER);
    return NewEventHandle(name, false, false);
}

BOOL SetEvent(HANDLE handle) {
    auto object = Lookup(handle);
    // The cast gives null both for an unknown handle and for a thread's handle, so one test covers
    // both.
    auto *event = dynamic_cast<EventObject *>(object.get());
    if (!event) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    SetFutexEvent(event->Word(), event->Shared());
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = Lookup(handle);
    if (!object) {
        lastError = ERROR_INVALID_HANDLE;
        return WAIT_FAILED;
    }
    DWORD result = object->Wait(milliseconds);
    if (result == WAIT_FAILED)
        lastError = ERROR_INVALID_PARAMETER;
    return result;
}

// Waits for any one of 1 to MAXIMUM_WAIT_OBJECTS events. Thread handles are refused, and one bad
// handle fails the call before any waiting starts.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles || waitAll) {
        lastError = ERROR_INVALID_PARAMETER;
        return WAIT_FAILED;
    }
    // Held for the whole wait, so that a handle closed meanwhile leaves its word in place.
    std::shared_ptr<KernelObject> objects[MAXIMUM_WAIT_OBJECTS];
    FutexEvent events[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = Lookup(handles[i]);
        auto *event = dynamic_cast<EventObject *>(objects[i].get());
        if (!event) {
            lastError = ERROR_INVALID_HANDLE;
            return WAIT_FAILED;
        }
        events[i] = {event->Word(), event->Shared()};
    }
    DWORD result = WaitFutexEvents(events, count, milliseconds);
    if (result == WAIT_FAILED)
        lastError = ERROR_INVALID_PARAMETER;
    return result;
}

BOOL CloseHandle(HANDLE handle) {
    HandleTable &table = Table();
    std::lock_guard lock(table.mutex);
    // Drops only the table's share: a running thread carries on, and a wait in progress keeps its
    // object.
    if (table.objects.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateThread(void *, size_t stackSize, LPTHREAD_START_ROUTINE routine, LPVOID parameter,
                    DWORD creationFlags, DWORD *threadId) {
    if (!routine || creationFlags != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    auto object = std::make_shared<ThreadObject>();
    auto *start = new (std::nothrow) ThreadStart{routine, parameter, object};
    if (!start)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Detached because nothing calls pthread_join: waiters use the ThreadObject instead.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize)
        pthread_attr_setstacksize(&attributes, stackSize);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, RunThread, start);
    pthread_attr_destroy(&attributes);
    if (error) {
        // RunThread never ran, so ownership of start is still here.
        delete start;
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    static std::atomic<DWORD> nextThreadId{1};
    if (threadId)
        *threadId = nextThreadId++;
    // The thread may already have ended by now; its object remembers that for later waits.
    return Insert(object);
}

BOOL GetExitCodeThread(HANDLE handle, DWORD *exitCode) {
    auto object = Lookup(handle);
    auto *thread = dynamic_cast<ThreadObject *>(object.get());
    if (!thread || !exitCode) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    std::lock_guard lock(thread->mutex);
    *exitCode = thread->exitCode;
    return TRUE;
}

LONG InterlockedCompareExchange(std::atomic<LONG> *destination, LONG exchange, LONG comparand) {
    // On a mismatch this writes the value found into comparand; on a match the two were equal
    // already. With 1 stored, a call with exchange 1 and comparand 0 changes nothing and returns
    // 1.
    destination->compare_exchange_strong(comparand, exchange);
    return comparand;
}

void Sleep(DWORD milliseconds) {
    // 1500 ms becomes 1 s and 500000000 ns, keeping the nanoseconds below one second as nanosleep
    // requires.
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep writes back the time left, so the retry sleeps only the rest.
    while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
    }
}

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}
