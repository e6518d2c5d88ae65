// A named event seen from other processes: the thrumlet-rumble tool, a second holder, a killed
// holder and another user.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kernel_runtime_dir.h"
#include "platform/kernel.h"
#include "real_parts/child_process.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kWithin = 10s;

using EventProcessTest = RuntimeDirTest;

// The child opens or creates the event on its own time, so a caller must read its "ready" line
// before relying on the event. In "set" mode that line comes after SetEvent, so the set is already
// pending by then.
ChildProcess StartHolder(const char *mode) {
    return StartChild(KERNEL_EVENT_HOLDER_PATH, {"VIB_EVENT", mode});
}

TEST_F(EventProcessTest, ToolWakesAWaiterBlockedInThisProcess) {
    HANDLE event = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(event, nullptr);
    // Starts as WAIT_FAILED so that a result the waiter never stored cannot pass for
    // WAIT_OBJECT_0.
    std::atomic<DWORD> result{WAIT_FAILED};
    std::atomic<pid_t> waiterId{0};
    std::thread waiter([&] {
        // Published before the wait starts, because the test needs this id to find the thread
        // under /proc. Zero means not started yet, as no thread has id 0.
        waiterId = gettid();
        result = WaitForSingleObject(event, 10000);
    });
    while (waiterId == 0)
        std::this_thread::sleep_for(1ms);
    // Asleep in the kernel, so only a wake from the tool's process can release it.
    EXPECT_TRUE(WaitUntilSleeping("/proc/self/task/" + std::to_string(waiterId) + "/stat", 5s));

    ChildProcess tool = StartChild(THRUMLET_RUMBLE_PATH, {});
    EXPECT_EQ(WaitForExit(tool, kWithin), 0) << ReadErrors(tool);
    // The join must come before result is read. It ends even if the tool set nothing, since the
    // waiter gives up after 10 s.
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    // The event is auto-reset (second argument FALSE), so releasing the waiter used up the set and
    // nothing is left for this poll.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_F(EventProcessTest, ToolSetsTheEventOnceForLaterWaits) {
    HANDLE event = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(event, nullptr);
    // Nobody waits between the two runs, so the second set lands on an event that is already set.
    // The event is a flag and not a counter: the first poll below takes it and the second finds
    // nothing.
    for (int run = 0; run < 2; ++run) {
        ChildProcess tool = StartChild(THRUMLET_RUMBLE_PATH, {});
        EXPECT_EQ(WaitForExit(tool, kWithin), 0) << ReadErrors(tool);
    }
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "two requests, one pending set";
}

TEST_F(EventProcessTest, ToolFailsClearlyWhenNothingHoldsTheEvent) {
    // Once with no file at all, once with the file a finished run left behind.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "never created" : "created and closed");
        ChildProcess tool = StartChild(THRUMLET_RUMBLE_PATH, {});
        EXPECT_EQ(WaitForExit(tool, kWithin), 1);
        EXPECT_NE(ReadErrors(tool).find("thrumlet-rumble: Thrumlet is not running"),
                  std::string::npos);
        // Prepares the next round. The handle is closed by hand instead of tracked, because the
        // event must have no holder left when the tool runs again.
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
        ASSERT_NE(event, nullptr);
        CloseHandle(event);
    }
}

TEST_F(EventProcessTest, ToolExplainsItsUse) {
    ChildProcess help = StartChild(THRUMLET_RUMBLE_PATH, {"--help"});
    EXPECT_EQ(ReadLine(help, kWithin), "Usage: thrumlet-rumble [--help]");
    EXPECT_EQ(WaitForExit(help, kWithin), 0);

    // Exit code 2 keeps a wrong argument apart from 1, which the tool returns when nothing holds
    // the event.
    ChildProcess wrong = StartChild(THRUMLET_RUMBLE_PATH, {"--loud"});
    EXPECT_EQ(WaitForExit(wrong, kWithin), 2);
    EXPECT_NE(ReadErrors(wrong).find("unknown argument '--loud'"), std::string::npos);
}

TEST_F(EventProcessTest, AnotherProcessWaitingIsReleasedBySetHere) {
    HANDLE event = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(event, nullptr);
    // Started after the event exists, because "wait" mode opens and never creates: without the
    // event it would exit 4 before printing "ready".
    ChildProcess holder = StartHolder("wait");
    ASSERT_EQ(ReadLine(holder, kWithin), "ready");
    // "ready" is printed before the child begins to wait. A set made in that gap would stay
    // pending and release the child without ever waking a blocked waiter.
    EXPECT_TRUE(WaitUntilSleeping("/proc/" + std::to_string(holder.pid) + "/stat", 5s));
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForExit(holder, kWithin), 0) << "exit 3 means the child never saw the set";
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the child took the set";
}

TEST_F(EventProcessTest, ASetByAnotherHolderIsShared) {
    ChildProcess holder = StartHolder("set");
    ASSERT_EQ(ReadLine(holder, kWithin), "ready 0");
    // Joining an existing event ignores the initial state passed here (FALSE), so the child's set
    // survives and the poll below takes it.
    HANDLE event = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
}

TEST_F(EventProcessTest, ASetLeftByAKilledHolderIsForgotten) {
    ChildProcess holder = StartHolder("set");
    ASSERT_EQ(ReadLine(holder, kWithin), "ready 0");
    HANDLE opened = OpenEventW(SYNCHRONIZE, FALSE, L"VIB_EVENT");
    ASSERT_NE(opened, nullptr) << "the child holds it";
    // Closed before the kill, so that the child is the last holder when it dies.
    CloseHandle(opened);
    KillChild(holder);

    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "the killed holder was the last";
    HANDLE event = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_F(EventProcessTest, CreatorsRacingFromSeveralProcessesShareOneEvent) {
    std::vector<ChildProcess> holders;
    // All four are started before any output is read, so that their creations can overlap. Each
    // holds the event until killed, so it cannot vanish and be created afresh between two of them:
    // one reports 0, the other three 183, which is ERROR_ALREADY_EXISTS.
    for (int i = 0; i < 4; ++i)
        holders.push_back(StartHolder("hold"));
    int created = 0;
    for (ChildProcess &holder : holders) {
        auto line = ReadLine(holder, kWithin);
        ASSERT_TRUE(line.has_value()) << "a holder failed to create or join the event";
        if (*line == "ready 0")
            ++created;
        else
            EXPECT_EQ(*line, "ready 183");
    }
    EXPECT_EQ(created, 1);
}

// Another user can neither open nor set the event, even when the directory and the file are
// opened up to everybody.
TEST_F(EventProcessTest, AnotherUserCannotSetTheEvent) {
    HANDLE event = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(event, nullptr);
    // The closed case has to come first, since the modes changed in the second round are not put
    // back.
    for (bool openedUp : {false, true}) {
        SCOPED_TRACE(openedUp ? "opened up" : "as created");
        if (openedUp) {
            // 0711 lets others pass through the directory and 0666 lets them read and write the
            // file, so in this round file permissions no longer explain the refusal.
            ASSERT_EQ(chmod(scratch.c_str(), 0711), 0);
            ASSERT_EQ(chmod(EventPath("VIB_EVENT").c_str(), 0666), 0);
        }
        ChildProcess tool = StartChild(THRUMLET_RUMBLE_PATH, {}, NobodyUid());
        EXPECT_EQ(WaitForExit(tool, kWithin), 1);
        EXPECT_NE(ReadErrors(tool).find("thrumlet-rumble: "), std::string::npos)
            << "the tool itself ran and refused";
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    }
}

} // namespace
