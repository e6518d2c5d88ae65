// Auto-reset event behaviour, the same for a private (unnamed) event and a named one.

#include <gtest/gtest.h>

#include <linux/futex.h>
#include <linux/seccomp.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "blocked_waiter.h"
#include "checks/seccomp_filters.h"
#include "kernel_runtime_dir.h"
#include "platform/kernel.h"
#include "real_parts/child_process.h"

namespace {

using namespace std::chrono_literals;

// The parameter is the event's name, a null pointer for an unnamed event, so each TEST_P body runs
// once per kind. The base class gives every run a fresh runtime directory, so the named event
// starts without state from an earlier run.
class EventTest : public RuntimeDirTest, public ::testing::WithParamInterface<const wchar_t *> {
protected:
    // The FALSE before initialState asks for auto-reset. Track() closes the handle in TearDown,
    // even after a failed ASSERT, so a test must not close it itself.
    HANDLE NewEvent(BOOL initialState = FALSE) {
        return Track(CreateEventW(nullptr, FALSE, initialState, GetParam()));
    }
};

INSTANTIATE_TEST_SUITE_P(Kinds, EventTest, ::testing::Values(nullptr, L"TEST_EVENT"),
                         [](const auto &info) { return info.param ? "Named" : "Unnamed"; });

TEST_P(EventTest, StartsResetAndEachSetIsConsumedByOneWait) {
    HANDLE event = NewEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "a wait resets the event";

    // Sets are not counted: three sets before a wait are one.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(SetEvent(event));
    // INFINITE cannot hang here because the loop has already set the event. The zero wait after it
    // would succeed if the other two sets had been kept.
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_P(EventTest, CreatedSetWhenAsked) {
    HANDLE event = NewEvent(TRUE);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_P(EventTest, ManualResetIsRefused) {
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, GetParam()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_P(EventTest, TimedWaitLastsAtLeastItsTimeOut) {
    HANDLE event = NewEvent();
    ASSERT_NE(event, nullptr);
    // The clock starts before the call, so the whole wait is measured. There is no upper bound, as
    // a busy machine may wake the thread late.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 60), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
}

TEST_P(EventTest, SetReleasesABlockedWaiter) {
    HANDLE event = NewEvent();
    ASSERT_NE(event, nullptr);
    for (DWORD timeout : {DWORD{10000}, INFINITE}) {
        BlockedWaiter waiter({event}, timeout);
        EXPECT_TRUE(waiter.Asleep());
        EXPECT_TRUE(SetEvent(event));
        EXPECT_EQ(waiter.Result(), WAIT_OBJECT_0) << "timeout " << timeout;
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the waiter took the set";
    }
}

// Where the call that stores the set and wakes in one is refused (an old kernel or a sandbox),
// the set is stored and woken for in two.
TEST_P(EventTest, ASetWithoutTheCombinedCallStillReleasesABlockedWaiter) {
    HANDLE event = NewEvent();
    ASSERT_NE(event, nullptr);
    BlockedWaiter waiter({event}, 10000);
    EXPECT_TRUE(waiter.Asleep());
    std::thread setter([&] {
        ASSERT_EQ(FilterFutexCalls(FUTEX_WAKE_OP, false, SECCOMP_RET_ERRNO | ENOSYS), 0);
        EXPECT_TRUE(SetEvent(event));
    });
    setter.join();
    EXPECT_EQ(waiter.Result(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the waiter took the set";
}

// Each set releases exactly one of several waiters: a waiter that finds more releases than sets
// made before it woke has been released by a set that was not its own.
TEST_P(EventTest, EachSetReleasesExactlyOneWaiter) {
    HANDLE event = NewEvent();
    ASSERT_NE(event, nullptr);
    constexpr int kWaiters = 3;
    std::atomic<int> sets{0};
    std::atomic<int> released{0};
    std::atomic<int> overReleased{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, 10000) != WAIT_OBJECT_0)
                return;
            if (released.fetch_add(1) + 1 > sets.load())
                ++overReleased;
        });
    }
    for (int set = 1; set <= kWaiters; ++set) {
        // Stored before SetEvent, so a waiter released by this set reads at least its number. If
        // set 1 freed two waiters, the second would count 2 against 1 and be recorded.
        sets = set;
        EXPECT_TRUE(SetEvent(event));
        // The next set waits until this one is taken, since two sets in a row would merge into one
        // and leave a waiter to time out.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (released.load() < set && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(released.load(), set);
    }
    for (std::thread &waiter : waiters)
        waiter.join();
    EXPECT_EQ(released.load(), kWaiters);
    EXPECT_EQ(overReleased.load(), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

} // namespace
