// The multimedia scheduler on POSIX: real-time scheduling where the process may have it, normal
// scheduling where not, and the thread's own policy back after reverting.

#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_failure.h"
#include "platform/kernel.h"
#include "platform/mmcss.h"

namespace {

constexpr int kExpectedPriority = 10;

struct Scheduling {
    int policy;
    int priority;
    bool operator==(const Scheduling &) const = default;
};

void PrintTo(const Scheduling &scheduling, std::ostream *out) {
    *out << "policy " << scheduling.policy << " priority " << scheduling.priority;
}

Scheduling CallingThreadScheduling() {
    sched_param parameters{};
    sched_getparam(0, &parameters);
    return {sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, parameters.sched_priority};
}

bool SetCallingThreadScheduling(Scheduling scheduling) {
    sched_param parameters{};
    parameters.sched_priority = scheduling.priority;
    return sched_setscheduler(0, scheduling.policy, &parameters) == 0;
}

// Runs body on a thread of its own, so that the test's thread keeps its scheduling.
template <typename Body> void OnOwnThread(Body body) {
    std::thread thread(body);
    thread.join();
}

bool MayUseRealTime() {
    bool allowed = false;
    OnOwnThread([&] { allowed = SetCallingThreadScheduling({SCHED_FIFO, 1}); });
    return allowed;
}

TEST(PosixMmcss, RegistrationRaisesTheThreadAndRevertRestoresWhatItHad) {
    const bool realTime = MayUseRealTime();
    for (Scheduling before :
         {Scheduling{SCHED_OTHER, 0}, Scheduling{SCHED_BATCH, 0}, Scheduling{SCHED_IDLE, 0},
          Scheduling{SCHED_FIFO, 3}, Scheduling{SCHED_RR, 20}}) {
        SCOPED_TRACE(::testing::PrintToString(before));
        OnOwnThread([&] {
            if (!SetCallingThreadScheduling(before))
                return; // a real-time starting point needs the privilege
            DWORD taskIndex = 0;
            HANDLE registration = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
            ASSERT_NE(registration, nullptr);
            EXPECT_NE(taskIndex, 0u);
            if (realTime) {
                EXPECT_EQ(CallingThreadScheduling(), (Scheduling{SCHED_FIFO, kExpectedPriority}));
                EXPECT_NE(sched_getscheduler(0) & SCHED_RESET_ON_FORK, 0);
            } else {
                EXPECT_EQ(CallingThreadScheduling(), before);
            }
            EXPECT_EQ(AvRevertMmThreadCharacteristics(registration), TRUE);
            EXPECT_EQ(CallingThreadScheduling(), before);
        });
    }
}

bool MayRaiseLimits() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        unsigned long long capabilities = 0;
        if (std::sscanf(line.c_str(), "CapEff: %llx", &capabilities) == 1)
            return (capabilities >> CAP_SYS_RESOURCE) & 1;
    }
    return false;
}

// Gives up the privilege for real-time scheduling, keeping limit as RLIMIT_RTPRIO, then registers
// and reverts; exits with 0 when the thread ran as expected while registered and as before
// afterwards.
[[noreturn]] void RegisterWithoutPrivilege(rlim_t limit, Scheduling expected) {
    rlimit rtprio{limit, limit};
    bool unprivileged = setrlimit(RLIMIT_RTPRIO, &rtprio) == 0 &&
                        (geteuid() != 0 || (setresgid(65534, 65534, 65534) == 0 &&
                                            setresuid(65534, 65534, 65534) == 0));
    DWORD taskIndex = 0;
    HANDLE registration =
        unprivileged ? AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex) : nullptr;
    Scheduling during = CallingThreadScheduling();
    bool reverted = registration && AvRevertMmThreadCharacteristics(registration);
    Scheduling after = CallingThreadScheduling();
    std::fprintf(stderr, "registered %d, during %d/%d, after %d/%d\n", registration != nullptr,
                 during.policy, during.priority, after.policy, after.priority);
    std::exit(reverted && during == expected && after == Scheduling{SCHED_OTHER, 0} ? 0 : 1);
}

// Without the privilege for real-time scheduling: the priority RLIMIT_RTPRIO allows, or normal
// scheduling when it allows none. The process gives up its privileges, so each case runs in a
// child process.
TEST(PosixMmcss, WithoutPrivilegeTheRealTimeLimitDecides) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        rlim_t limit;
        Scheduling expected;
    };
    for (Case limited : {Case{0, {SCHED_OTHER, 0}}, Case{5, {SCHED_FIFO, 5}},
                         Case{50, {SCHED_FIFO, kExpectedPriority}}}) {
        SCOPED_TRACE(limited.limit);
        rlimit current{};
        getrlimit(RLIMIT_RTPRIO, &current);
        if (current.rlim_max < limited.limit && !MayRaiseLimits())
            continue; // this machine cannot set up the case
        EXPECT_EXIT(RegisterWithoutPrivilege(limited.limit, limited.expected),
                    ::testing::ExitedWithCode(0), "");
    }
}

TEST(PosixMmcss, MissingTaskNameOrIndexIsRefused) {
    DWORD taskIndex = 0;
    EXPECT_EQ(AvSetMmThreadCharacteristicsW(nullptr, &taskIndex), nullptr);
    EXPECT_EQ(AvSetMmThreadCharacteristicsW(L"Pro Audio", nullptr), nullptr);
    EXPECT_EQ(AvRevertMmThreadCharacteristics(nullptr), FALSE);
    EXPECT_EQ(CallingThreadScheduling(), (Scheduling{SCHED_OTHER, 0}));
}

// Out of memory, the registration is refused as the system refuses one (a null handle, the error
// ERROR_NOT_ENOUGH_MEMORY) and the thread keeps its scheduling; nothing is thrown at the caller.
// Each allocation the registration makes fails in turn, until one registration needs no more.
TEST(PosixMmcss, OutOfMemoryRefusesTheRegistrationAndLeavesTheThreadAsItWas) {
    OnOwnThread([] {
        ASSERT_TRUE(SetCallingThreadScheduling({SCHED_BATCH, 0}));
        int failures = 0;
        for (;; ++failures) {
            SCOPED_TRACE(failures);
            DWORD taskIndex = 0;
            SetLastError(ERROR_SUCCESS);
            FailAllocationAfter(failures);
            HANDLE registration = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
            if (!DisarmAllocationFailure()) {
                ASSERT_NE(registration, nullptr);
                EXPECT_EQ(AvRevertMmThreadCharacteristics(registration), TRUE);
                break;
            }
            EXPECT_EQ(registration, nullptr);
            EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
            EXPECT_EQ(CallingThreadScheduling(), (Scheduling{SCHED_BATCH, 0}));
        }
        EXPECT_GE(failures, 1); // the registration's place in the table
        EXPECT_EQ(CallingThreadScheduling(), (Scheduling{SCHED_BATCH, 0}));
    });
}

// Whatever is handed over that is not a live registration is refused with ERROR_INVALID_HANDLE,
// and the calling thread keeps the scheduling it has now.
TEST(PosixMmcss, RevertRefusesWhatIsNotALiveRegistration) {
    OnOwnThread([] {
        DWORD taskIndex = 0;
        HANDLE reverted = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
        ASSERT_NE(reverted, nullptr);
        ASSERT_EQ(AvRevertMmThreadCharacteristics(reverted), TRUE);
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        int onTheStack[8] = {};
        struct Case {
            const char *name;
            HANDLE handle;
        };
        for (const Case &wrong : {Case{"null", nullptr}, Case{"invalid", INVALID_HANDLE_VALUE},
                                  Case{"already reverted", reverted}, Case{"a kernel event", event},
                                  Case{"an address on the stack", onTheStack},
                                  Case{"made up", reinterpret_cast<HANDLE>(0x1236)}}) {
            SCOPED_TRACE(wrong.name);
            ASSERT_TRUE(SetCallingThreadScheduling({SCHED_BATCH, 0}));
            SetLastError(ERROR_SUCCESS);
            EXPECT_EQ(AvRevertMmThreadCharacteristics(wrong.handle), FALSE);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
            EXPECT_EQ(CallingThreadScheduling(), (Scheduling{SCHED_BATCH, 0}));
        }
        CloseHandle(event);
    });
}

// Threads that register at the same time get handles of their own; when several threads then
// revert the same registrations at once, each registration is reverted exactly once.
TEST(PosixMmcss, EachRegistrationIsRevertedOnceWhicheverThreadsTry) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    std::vector<HANDLE> handles(kThreads * kPerThread);
    std::latch registered(kThreads);
    std::latch reverted(1);
    std::vector<std::thread> registering;
    for (int t = 0; t < kThreads; ++t)
        registering.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                DWORD taskIndex = 0;
                handles[t * kPerThread + i] =
                    AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
            }
            registered.count_down();
            reverted.wait(); // a registration restores its own thread, which must still be there
        });
    registered.wait();
    const std::set<HANDLE> distinct(handles.begin(), handles.end());
    EXPECT_EQ(distinct.size(), handles.size());
    EXPECT_EQ(distinct.count(nullptr), 0u);

    std::vector<std::atomic<int>> reverts(handles.size());
    std::atomic<int> wrongErrors{0};
    std::latch go(kThreads);
    std::vector<std::thread> reverting;
    for (int t = 0; t < kThreads; ++t)
        reverting.emplace_back([&] {
            go.arrive_and_wait();
            for (size_t i = 0; i < handles.size(); ++i) {
                if (AvRevertMmThreadCharacteristics(handles[i]))
                    ++reverts[i];
                else if (GetLastError() != ERROR_INVALID_HANDLE)
                    ++wrongErrors;
            }
        });
    for (std::thread &thread : reverting)
        thread.join();
    reverted.count_down();
    for (std::thread &thread : registering)
        thread.join();

    for (size_t i = 0; i < reverts.size(); ++i)
        EXPECT_EQ(reverts[i].load(), 1) << "registration " << i;
    EXPECT_EQ(wrongErrors.load(), 0);
}

} // namespace
