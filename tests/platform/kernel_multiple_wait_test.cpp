// Waiting on several events at once: which one wakes the waiter, that only its set is taken, the
// time-outs and the failures, for unnamed and named events alike. Every case runs twice: with the
// kernel's vectored futex wait, and on a thread where a seccomp filter refuses that call as a
// kernel before 5.16 does, so that the sliced wait behind it is held to the same promises.

#include <gtest/gtest.h>

#include <linux/futex.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "checks/seccomp_filters.h"
#include "kernel_runtime_dir.h"
#include "platform/kernel.h"
#include "real_parts/child_process.h"

namespace {

using namespace std::chrono_literals;

constexpr DWORD kBoundMs = 10000;

// Runs body on a thread of its own, with the vectored wait refused when sliced, and stores the
// thread's id in waiterId before body starts. False when the wait could not be refused.
bool RunWaiter(bool sliced, std::atomic<pid_t> &waiterId, const std::function<void()> &body) {
    std::atomic<bool> refused{true};
    std::thread thread([&] {
        if (sliced && !RefuseVectoredWait()) {
            refused = false;
            return;
        }
        waiterId = gettid();
        body();
    });
    thread.join();
    return refused;
}

struct Kinds {
    const char *label;
    const wchar_t *first;  // nullptr: unnamed
    const wchar_t *second; // nullptr: unnamed
    bool sliced;           // the vectored wait refused
};

void PrintTo(const Kinds &kinds, std::ostream *out) {
    *out << kinds.label;
}

class MultipleWaitTest : public RuntimeDirTest, public ::testing::WithParamInterface<Kinds> {
protected:
    void SetUp() override {
        RuntimeDirTest::SetUp();
        if (HasFatalFailure())
            return;
        events[0] = Track(CreateEventW(nullptr, FALSE, FALSE, GetParam().first));
        events[1] = Track(CreateEventW(nullptr, FALSE, FALSE, GetParam().second));
        ASSERT_NE(events[0], nullptr);
        ASSERT_NE(events[1], nullptr);
    }

    // Runs body on a thread of its own, waiting the way this case does.
    void OnWaitingThread(const std::function<void()> &body) {
        ASSERT_TRUE(RunWaiter(GetParam().sliced, waiterId, body))
            << "the vectored wait could not be refused on this thread";
    }

    DWORD WaitBoth(DWORD milliseconds) {
        return WaitForMultipleObjects(2, events, FALSE, milliseconds);
    }

    HANDLE events[2] = {};
    std::atomic<pid_t> waiterId{0};
};

INSTANTIATE_TEST_SUITE_P(
    Kinds, MultipleWaitTest,
    ::testing::Values(Kinds{"Unnamed", nullptr, nullptr, false},
                      Kinds{"NamedThenUnnamed", L"VIB_EVENT", nullptr, false},
                      Kinds{"UnnamedThenNamed", nullptr, L"VIB_EVENT", false},
                      Kinds{"BothNamed", L"VIB_EVENT", L"TEST_EVENT", false},
                      Kinds{"UnnamedSliced", nullptr, nullptr, true},
                      Kinds{"NamedThenUnnamedSliced", L"VIB_EVENT", nullptr, true},
                      Kinds{"UnnamedThenNamedSliced", nullptr, L"VIB_EVENT", true}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_P(MultipleWaitTest, TheFirstSetEventWinsAndOnlyItsSetIsTaken) {
    const struct {
        const char *situation;
        bool setFirst, setSecond;
        DWORD result;
        bool firstLeft, secondLeft; // still set afterwards
    } cases[] = {
        {"none set", false, false, WAIT_TIMEOUT, false, false},
        {"the first", true, false, WAIT_OBJECT_0, false, false},
        {"the second", false, true, WAIT_OBJECT_0 + 1, false, false},
        {"both", true, true, WAIT_OBJECT_0, false, true},
    };
    OnWaitingThread([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.situation);
            if (c.setFirst)
                EXPECT_TRUE(SetEvent(events[0]));
            if (c.setSecond)
                EXPECT_TRUE(SetEvent(events[1]));
            EXPECT_EQ(WaitBoth(0), c.result);
            EXPECT_EQ(WaitForSingleObject(events[0], 0),
                      c.firstLeft ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
            EXPECT_EQ(WaitForSingleObject(events[1], 0),
                      c.secondLeft ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        }
        // The set left behind is the next wait's, with or without a time-out.
        EXPECT_TRUE(SetEvent(events[0]));
        EXPECT_TRUE(SetEvent(events[1]));
        EXPECT_EQ(WaitBoth(INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(WaitBoth(kBoundMs), WAIT_OBJECT_0 + 1);
        EXPECT_EQ(WaitBoth(0), WAIT_TIMEOUT);
    });
}

TEST_P(MultipleWaitTest, ASetOfEitherReleasesABlockedWaiter) {
    for (DWORD index : {0u, 1u}) {
        // Without a time-out only once a set has been seen to reach a bounded waiter: a wait that
        // no set reaches would never end.
        for (DWORD timeout : {kBoundMs, INFINITE}) {
            if (HasFailure())
                return;
            SCOPED_TRACE("index " + std::to_string(index) + ", timeout " + std::to_string(timeout));
            std::atomic<DWORD> result{WAIT_FAILED};
            std::atomic<bool> returned{false};
            waiterId = 0;
            std::thread setter([&] {
                while (waiterId == 0)
                    std::this_thread::sleep_for(1ms);
                EXPECT_TRUE(
                    WaitUntilSleeping("/proc/self/task/" + std::to_string(waiterId) + "/stat", 5s));
                EXPECT_TRUE(SetEvent(events[index]));
                // A waiter the set did not reach is let go by both, so that the test ends.
                const auto deadline = std::chrono::steady_clock::now() + 10s;
                while (!returned && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(1ms);
                if (!returned) {
                    ADD_FAILURE() << "the set did not release the waiter";
                    SetEvent(events[0]);
                    SetEvent(events[1]);
                }
            });
            OnWaitingThread([&] {
                result = WaitBoth(timeout);
                returned = true;
            });
            setter.join();
            EXPECT_EQ(result, WAIT_OBJECT_0 + index);
            EXPECT_EQ(WaitBoth(0), WAIT_TIMEOUT) << "a set was left behind";
        }
    }
}

TEST_P(MultipleWaitTest, TimedWaitLastsAtLeastItsTimeOut) {
    OnWaitingThread([&] {
        for (DWORD timeout : {1u, 25u, 60u}) {
            SCOPED_TRACE(timeout);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(WaitBoth(timeout), WAIT_TIMEOUT);
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(timeout));
        }
    });
}

// Whatever else the list holds, one handle that is not an event fails the wait at once, even
// without a time-out, and takes no set.
TEST_P(MultipleWaitTest, AHandleThatIsNotAnEventFailsAtOnce) {
    HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    HANDLE thread = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    const struct {
        const char *what;
        HANDLE handle;
    } bad[] = {
        {"a failed creation's 0", nullptr},
        {"INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE},
        {"a closed handle", closed},
        {"a thread", thread},
    };
    OnWaitingThread([&] {
        for (const auto &b : bad) {
            for (int at : {0, 1}) {
                SCOPED_TRACE(std::string(b.what) + (at ? " second" : " first"));
                EXPECT_TRUE(SetEvent(events[0]));
                HANDLE list[2] = {events[0], events[0]};
                list[at] = b.handle;
                SetLastError(ERROR_SUCCESS);
                EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, INFINITE), WAIT_FAILED);
                EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
                EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0) << "the set was taken";
            }
        }
    });
    WaitForSingleObject(thread, kBoundMs);
    CloseHandle(thread);
}

TEST_P(MultipleWaitTest, ACountOrModeNotOfferedIsRefused) {
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, events[0]);
    const struct {
        const char *what;
        DWORD count;
        const HANDLE *list;
        BOOL waitAll;
    } refused[] = {
        {"no handles", 0, events, FALSE},
        {"more than MAXIMUM_WAIT_OBJECTS", MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE},
        {"no list", 2, nullptr, FALSE},
        {"wait for all", 2, events, TRUE},
    };
    EXPECT_TRUE(SetEvent(events[0]));
    OnWaitingThread([&] {
        for (const auto &r : refused) {
            SCOPED_TRACE(r.what);
            SetLastError(ERROR_SUCCESS);
            EXPECT_EQ(WaitForMultipleObjects(r.count, r.list, r.waitAll, INFINITE), WAIT_FAILED);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
    });
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0) << "a refused wait took the set";
}

// The longest list, with one event set far down it and the same handle listed many times.
TEST_P(MultipleWaitTest, TheLongestListWithRepeatsFindsTheSetEvent) {
    std::vector<HANDLE> list(MAXIMUM_WAIT_OBJECTS, events[0]);
    list.back() = events[1];
    OnWaitingThread([&] {
        EXPECT_TRUE(SetEvent(events[1]));
        EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, list.data(), FALSE, 0),
                  WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1);
        EXPECT_TRUE(SetEvent(events[0]));
        EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, list.data(), FALSE, kBoundMs),
                  WAIT_OBJECT_0);
        EXPECT_EQ(WaitBoth(0), WAIT_TIMEOUT);
    });
}

// Runs body on a thread of its own, with the vectored wait refused, where every futex sleep the
// thread begins is first held while atSleep runs on another thread: a set made there comes after
// the waiter's last look and before its sleep, at a moment no timing could choose. False when
// the thread could not be set up so.
bool RunWithSleepsHeld(const std::function<void()> &body, const std::function<void()> &atSleep) {
    std::promise<int> listener;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        if (!RefuseVectoredWait()) {
            listener.set_value(-1);
            return;
        }
        const int fd = FilterFutexCalls(FUTEX_WAIT_BITSET, false, SECCOMP_RET_USER_NOTIF);
        listener.set_value(fd);
        if (fd >= 0)
            body();
        done = true;
    });
    // Served from this thread, which the filter does not reach.
    const int fd = listener.get_future().get();
    while (fd >= 0 && !done) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 10) <= 0 || !(ready.revents & POLLIN))
            continue;
        seccomp_notif notice{};
        if (ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &notice) != 0)
            continue;
        atSleep();
        seccomp_notif_resp answer{};
        answer.id = notice.id;
        answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
    waiter.join();
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

using SlicedWaitTest = RuntimeDirTest;

constexpr int kLastSliceAttempts = 20;

// Without the vectored wait one event is slept on and the others are looked at between slices;
// a set of any of them in the last slice (the whole wait, under 10 ms) is still found when the
// time ends, not reported as a time-out.
TEST_F(SlicedWaitTest, ASetInTheLastSliceOfATimedWaitIsTaken) {
    const struct {
        const char *kinds;
        const wchar_t *first, *second; // nullptr: unnamed
    } lists[] = {
        {"unnamed", nullptr, nullptr},
        {"named, then unnamed", L"VIB_EVENT", nullptr},
        {"unnamed, then named", nullptr, L"VIB_EVENT"},
    };
    for (const auto &list : lists) {
        HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, list.first),
                            CreateEventW(nullptr, FALSE, FALSE, list.second)};
        ASSERT_NE(events[0], nullptr);
        ASSERT_NE(events[1], nullptr);
        for (DWORD timeout : {9u, 15u, 50u}) {
            for (DWORD index : {0u, 1u}) {
                SCOPED_TRACE(std::string(list.kinds) + ", " + std::to_string(timeout) +
                             " ms, event " + std::to_string(index) + " set");
                using Clock = std::chrono::steady_clock;
                std::atomic<Clock::rep> lastSliceFrom{0};
                std::atomic<bool> set{false};
                DWORD result = WAIT_FAILED;
                // A waiter held up past its deadline between two slices ends without a last
                // one, and rightly times out: such a wait shows nothing, and is made again.
                for (int attempt = 0; attempt < kLastSliceAttempts && !set; ++attempt) {
                    result = WAIT_FAILED;
                    ASSERT_TRUE(RunWithSleepsHeld(
                        [&] {
                            const auto start = Clock::now();
                            lastSliceFrom = (start + std::chrono::milliseconds(timeout) - 10ms)
                                                .time_since_epoch()
                                                .count();
                            result = WaitForMultipleObjects(2, events, FALSE, timeout);
                        },
                        // The first sleep that can only end with the time-out: the last slice.
                        [&] {
                            if (!set && Clock::now().time_since_epoch().count() >= lastSliceFrom) {
                                EXPECT_TRUE(SetEvent(events[index]));
                                set = true;
                            }
                        }))
                        << "the waiting thread could not be set up";
                }
                ASSERT_TRUE(set) << "in " << kLastSliceAttempts
                                 << " waits none slept in its last slice";
                EXPECT_EQ(result, WAIT_OBJECT_0 + index);
                EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_TIMEOUT)
                    << "a set was left behind";
            }
        }
        CloseHandle(events[0]);
        CloseHandle(events[1]);
    }
}

using ToolWaitTest = RuntimeDirTest;

// A set from another process, the command-line tool's, reaches a waiter blocked on the named
// event beside a private one, wherever it stands in the list.
TEST_F(ToolWaitTest, TheToolReleasesAWaiterOnTheNamedEvent) {
    HANDLE named = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    HANDLE own = Track(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ASSERT_NE(named, nullptr);
    ASSERT_NE(own, nullptr);
    for (bool sliced : {false, true}) {
        for (DWORD at : {0u, 1u}) {
            SCOPED_TRACE(std::string(sliced ? "sliced" : "vectored") + ", named event at " +
                         std::to_string(at));
            HANDLE list[2] = {own, own};
            list[at] = named;
            std::atomic<pid_t> waiterId{0};
            std::atomic<DWORD> result{WAIT_FAILED};
            std::thread tool([&] {
                while (waiterId == 0)
                    std::this_thread::sleep_for(1ms);
                EXPECT_TRUE(
                    WaitUntilSleeping("/proc/self/task/" + std::to_string(waiterId) + "/stat", 5s));
                ChildProcess child = StartChild(BUILT_PROGRAM(THRUMLET_RUMBLE_PATH), {});
                EXPECT_EQ(WaitForExit(child, std::chrono::milliseconds(kBoundMs)), 0)
                    << ReadErrors(child);
            });
            // Released by the tool's wake, well before the wait's own time-out, whose last look
            // would find the set too.
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(RunWaiter(sliced, waiterId, [&] {
                result = WaitForMultipleObjects(2, list, FALSE, 3 * kBoundMs);
            }));
            const auto waited = std::chrono::steady_clock::now() - start;
            tool.join();
            EXPECT_EQ(result, WAIT_OBJECT_0 + at);
            EXPECT_LT(waited, std::chrono::milliseconds(kBoundMs)) << "the tool's wake was lost";
            EXPECT_EQ(WaitForSingleObject(own, 0), WAIT_TIMEOUT);
        }
    }
}

} // namespace
