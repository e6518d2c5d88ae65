// The system's own kernel services, reached through the platform layer's header, keep the
// promises the run controller and the workers rely on.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/kernel.h"

namespace {

using namespace std::chrono_literals;

struct InterlockedCase {
    LONG start;
    LONG exchange;
    LONG comparand;
    LONG found;
    LONG after;
};

TEST(KernelServices, CompareExchangeOnTheRunStateSwitch) {
    const InterlockedCase cases[] = {
        {0, 1, 0, 0, 1}, // idle -> running
        {1, 0, 1, 1, 0}, // running -> idle
        {1, 1, 0, 1, 1}, // start while running: unchanged
        {0, 0, 1, 0, 0}, // stop while idle: unchanged
    };
    for (const auto &c : cases) {
        std::atomic<LONG> running{c.start};
        EXPECT_EQ(InterlockedCompareExchange(&running, c.exchange, c.comparand), c.found);
        EXPECT_EQ(running.load(), c.after);

        volatile LONG plain = c.start; // the system's own form stays usable
        EXPECT_EQ(InterlockedCompareExchange(&plain, c.exchange, c.comparand), c.found);
        EXPECT_EQ(plain, c.after);
    }
}

TEST(KernelServices, VibEventIsNamedAutoResetAndShared) {
    HANDLE first = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT) << "created not set";

    HANDLE second = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));

    // Sets are not counted, and one wait through either handle consumes them.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(SetEvent(first));
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);

    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(CloseHandle(first));
}

DWORD WINAPI EndsAfterAWhile(LPVOID parameter) {
    Sleep(50);
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
}

TEST(KernelServices, ThreadHandleIsWaitableAndKeepsTheExitCode) {
    const auto before = std::chrono::steady_clock::now();
    HANDLE thread =
        CreateThread(nullptr, 0, EndsAfterAWhile, reinterpret_cast<LPVOID>(7), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(exitCode, 7u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
    EXPECT_TRUE(CloseHandle(thread));
}

// The pulse worker's wait on the vibration event and the run's stop event: the first set one in
// the list is reported and only its set is taken; a failed creation's 0 in the list fails the
// wait at once. (The Linux kernel layer is held to the same.)
TEST(KernelServices, WaitOnTwoEventsTakesTheFirstSetOnly) {
    HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"),
                        CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    ASSERT_NE(events[0], nullptr);
    ASSERT_NE(events[1], nullptr);
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_TRUE(SetEvent(events[1]));
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(SetEvent(events[0]));
    EXPECT_TRUE(SetEvent(events[1]));
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(events[0], 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_OBJECT_0) << "the second set was taken too";

    EXPECT_TRUE(SetEvent(events[0]));
    HANDLE withFailed[2] = {events[0], nullptr};
    EXPECT_EQ(WaitForMultipleObjects(2, withFailed, FALSE, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0) << "the failed wait took the set";
    CloseHandle(events[0]);
    CloseHandle(events[1]);
}

// A handle stored as 0 because its creation failed is waited on and closed by the stop sequence;
// both must fail at once. (-1 is never waited on: on Windows it names the current process.)
TEST(KernelServices, FailedCreationHandleFailsAtOnce) {
    EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_FALSE(CloseHandle(nullptr));
}

} // namespace
