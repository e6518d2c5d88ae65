// Handles that are not there, worker threads, the interlocked switch and sleeps.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/kernel.h"

namespace {

using namespace std::chrono_literals;

// Holds a function instead of a handle, so each bad handle is made right before its checks and no
// newer handle is created in between that could take over a closed value.
struct BadHandle {
    const char *what;
    HANDLE (*make)();
};

// The value is returned after closing on purpose: it once named an event and now names nothing.
HANDLE ClosedEvent() {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(event);
    return event;
}

DWORD WINAPI ReturnSeven(LPVOID) {
    return 7;
}

// Waits for the thread to end before closing, so the stale handle belongs to a thread that is over
// and no worker runs on into the checks.
HANDLE ClosedThread() {
    HANDLE thread = CreateThread(nullptr, 0, ReturnSeven, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return thread;
}

TEST(KernelHandles, EveryCallFailsCleanlyOnAHandleThatIsNotThere) {
    const BadHandle cases[] = {
        {"null", [] { return HANDLE{nullptr}; }},
        {"INVALID_HANDLE_VALUE", [] { return INVALID_HANDLE_VALUE; }},
        {"closed event", ClosedEvent},
        {"closed thread", ClosedThread},
        {"never issued", [] { return reinterpret_cast<HANDLE>(uintptr_t{0x7ffff000}); }},
    };
    for (const BadHandle &bad : cases) {
        SCOPED_TRACE(bad.what);
        HANDLE handle = bad.make();
        // A bad handle must fail whatever the timeout. With INFINITE, an implementation that
        // waited first and validated later would hang here instead of returning WAIT_FAILED.
        for (DWORD timeout : {DWORD{0}, DWORD{50}, INFINITE}) {
            EXPECT_EQ(WaitForSingleObject(handle, timeout), WAIT_FAILED);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        }
        EXPECT_FALSE(SetEvent(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        DWORD code = 0;
        EXPECT_FALSE(GetExitCodeThread(handle, &code));
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

// Both handles are live, so a refusal can only come from the handle being of the wrong kind. The
// wait on the thread afterwards shows that the refused SetEvent left it usable.
TEST(KernelHandles, EventAndThreadHandlesAreNotInterchangeable) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, ReturnSeven, nullptr, 0, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_NE(thread, nullptr);
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(event, &code));
    EXPECT_FALSE(SetEvent(thread));
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(event);
}

// The thread gets a plain pointer to this struct on the test's stack, so the test must not return
// before the thread has finished reading it.
struct Gates {
    HANDLE release; // the thread waits on it before returning
    HANDLE done;    // the thread sets it just before returning
};

// The exit code tells the paths apart: 1 when the wait failed, 42 when the gate opened. Nothing is
// read from gates after the call that sets done.
DWORD WINAPI WaitThenReturn42(LPVOID parameter) {
    auto *gates = static_cast<Gates *>(parameter);
    if (WaitForSingleObject(gates->release, INFINITE) != WAIT_OBJECT_0)
        return 1;
    SetEvent(gates->done);
    return 42;
}

TEST(KernelThreads, WaitReturnsOnceTheThreadHasEndedWithItsExitCode) {
    Gates gates{CreateEventW(nullptr, FALSE, FALSE, nullptr),
                CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, WaitThenReturn42, &gates, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);

    // The thread cannot pass its gate until release is set below, so STILL_ACTIVE and both
    // timeouts are certain and do not depend on how fast it starts.
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);

    SetEvent(gates.release);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    // An ended thread stays signalled: waiting does not consume it.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);

    CloseHandle(thread);
    CloseHandle(gates.release);
    CloseHandle(gates.done);
}

TEST(KernelThreads, ThreadKeepsRunningWhenItsHandleIsClosed) {
    Gates gates{CreateEventW(nullptr, FALSE, FALSE, nullptr),
                CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 0, WaitThenReturn42, &gates, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // With the handle gone the thread can no longer be waited for, so the done event is the only
    // sign that it got past its gate. The wait for done is finite, so a thread that died with its
    // handle fails the test instead of hanging it.
    EXPECT_TRUE(CloseHandle(thread));
    SetEvent(gates.release);
    EXPECT_EQ(WaitForSingleObject(gates.done, 10000), WAIT_OBJECT_0);
    CloseHandle(gates.release);
    CloseHandle(gates.done);
}

TEST(KernelThreads, CreateThreadRefusesWhatItCannotDo) {
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateThread(nullptr, 0, ReturnSeven, nullptr, 4 /* suspended */, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(KernelInterlocked, CompareExchangeSwapsOnlyOnAMatchAndReturnsWhatItFound) {
    struct Case {
        LONG initial, exchange, comparand, returned, after;
    };
    // In the third case the value is 1 and the comparand 0: no match, so 1 is returned and 1
    // stays. In the last, -5 matches -5, so -5 is returned and 9 is stored.
    const Case cases[] = {
        {0, 1, 0, 0, 1},    // idle to running
        {1, 0, 1, 1, 0},    // running to idle
        {1, 1, 0, 1, 1},    // a start while running changes nothing
        {0, 0, 1, 0, 0},    // a stop while idle changes nothing
        {-5, 9, -5, -5, 9}, // any value, signed
    };
    for (const Case &c : cases) {
        std::atomic<LONG> value{c.initial};
        EXPECT_EQ(InterlockedCompareExchange(&value, c.exchange, c.comparand), c.returned);
        EXPECT_EQ(value.load(), c.after);
    }
}

// Threads that each flip the switch from 0 to 1 and back: a flip that is not atomic would let
// two threads both own the switch at once.
TEST(KernelInterlocked, CompareExchangeIsAtomicAcrossThreads) {
    std::atomic<LONG> running{0};
    std::atomic<int> owners{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> flips{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // A result other than 0 means another thread holds the switch, and this turn is
                // given up without a retry. The number of flips therefore varies from run to run,
                // and only a count above zero is required at the end.
                if (InterlockedCompareExchange(&running, 1, 0) != 0)
                    continue;
                if (owners.fetch_add(1) != 0)
                    ++overlaps;
                ++flips;
                // The owner leaves the count before releasing the switch. In the opposite order
                // another thread could take the switch first, find owners still at 1 and record an
                // overlap that never happened.
                owners.fetch_sub(1);
                // Only the owner moves the switch from 1 to 0, so it must find its own 1 here.
                EXPECT_EQ(InterlockedCompareExchange(&running, 0, 1), 1);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(flips.load(), 0);
    EXPECT_EQ(running.load(), 0);
}

TEST(KernelSleep, LastsAtLeastAsLongAsAsked) {
    // For 0 the elapsed time cannot fall short, so that case only shows that the call returns.
    for (DWORD milliseconds : {DWORD{0}, DWORD{5}, DWORD{100}}) {
        auto start = std::chrono::steady_clock::now();
        Sleep(milliseconds);
        EXPECT_GE(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(milliseconds));
    }
}

} // namespace
