// Kernel objects on POSIX threads. Handles index a process-wide table so that a closed or unknown
// handle fails cleanly instead of touching freed memory.

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/kernel.h"

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

struct KernelObject {
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false; // event set, or thread ended
    virtual ~KernelObject() = default;
    virtual bool ConsumesSignal() const = 0;
};

struct EventObject final : KernelObject {
    bool ConsumesSignal() const override { return true; }
};

struct ThreadObject final : KernelObject {
    DWORD exitCode = STILL_ACTIVE;
    bool ConsumesSignal() const override { return false; }
};

struct HandleTable {
    std::mutex mutex;
    uintptr_t next = 4;
    std::map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    std::map<std::wstring, std::weak_ptr<EventObject>> namedEvents;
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
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart *>(argument));
    DWORD code = start->routine(start->parameter);
    std::lock_guard lock(start->object->mutex);
    start->object->exitCode = code;
    start->object->signalled = true;
    start->object->changed.notify_all();
    return nullptr;
}

} // namespace

HANDLE CreateEventW(void *, BOOL manualReset, BOOL initialState, const wchar_t *name) {
    if (manualReset)
        return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<EventObject> event;
    DWORD error = ERROR_SUCCESS;
    if (name) {
        HandleTable &table = Table();
        std::lock_guard lock(table.mutex);
        event = table.namedEvents[name].lock();
        if (event) {
            error = ERROR_ALREADY_EXISTS;
        } else {
            event = std::make_shared<EventObject>();
            event->signalled = initialState != FALSE;
            table.namedEvents[name] = event;
        }
    } else {
        event = std::make_shared<EventObject>();
        event->signalled = initialState != FALSE;
    }
    HANDLE handle = Insert(event);
    lastError = error;
    return handle;
}

HANDLE OpenEventW(DWORD, BOOL, const wchar_t *name) {
    if (!name)
        return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<EventObject> event;
    {
        HandleTable &table = Table();
        std::lock_guard lock(table.mutex);
        auto found = table.namedEvents.find(name);
        if (found != table.namedEvents.end())
            event = found->second.lock();
    }
    if (!event)
        return Fail(ERROR_FILE_NOT_FOUND);
    lastError = ERROR_SUCCESS;
    return Insert(event);
}

BOOL SetEvent(HANDLE handle) {
    auto object = Lookup(handle);
    auto *event = dynamic_cast<EventObject *>(object.get());
    if (!event) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    std::lock_guard lock(event->mutex);
    event->signalled = true;
    event->changed.notify_one();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = Lookup(handle);
    if (!object) {
        lastError = ERROR_INVALID_HANDLE;
        return WAIT_FAILED;
    }
    std::unique_lock lock(object->mutex);
    auto ready = [&] { return object->signalled; };
    if (milliseconds == INFINITE) {
        object->changed.wait(lock, ready);
    } else if (!object->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
        return WAIT_TIMEOUT;
    }
    if (object->ConsumesSignal())
        object->signalled = false;
    return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE handle) {
    HandleTable &table = Table();
    std::lock_guard lock(table.mutex);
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
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize)
        pthread_attr_setstacksize(&attributes, stackSize);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, RunThread, start);
    pthread_attr_destroy(&attributes);
    if (error) {
        delete start;
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    static std::atomic<DWORD> nextThreadId{1};
    if (threadId)
        *threadId = nextThreadId++;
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
    destination->compare_exchange_strong(comparand, exchange);
    return comparand;
}

void Sleep(DWORD milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
    }
}

DWORD GetLastError() {
    return lastError;
}
