// A named event seen from other processes: the thrumlet-rumble tool, a second holder, a killed
// holder and another user.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "blocked_waiter.h"
#include "checks/waiting.h"
#include "kernel_runtime_dir.h"
#include "platform/kernel.h"
#include "platform/kernel_named_event_posix.h"
#include "real_parts/child_process.h"
#include "real_parts/held_event_decision.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kWithin = 10s;

using EventProcessTest = RuntimeDirTest;

ChildProcess StartHolder(const char *mode) {
    return StartChild(BUILT_PROGRAM(KERNEL_EVENT_HOLDER_PATH), {"VIB_EVENT", mode});
}

TEST_F(EventProcessTest, ToolWakesAWaiterBlockedInThisProcess) {
    HANDLE event = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(event, nullptr);
    // Asleep in the kernel, so only a wake from the tool's process can release it.
    BlockedWaiter waiter({event}, 10000);
    EXPECT_TRUE(waiter.Asleep());

    ChildProcess tool = StartChild(BUILT_PROGRAM(THRUMLET_RUMBLE_PATH), {});
    EXPECT_EQ(WaitForExit(tool, kWithin), 0) << ReadErrors(tool);
    EXPECT_EQ(waiter.Result(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_F(EventProcessTest, ToolSetsTheEventOnceForLaterWaits) {
    HANDLE event = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(event, nullptr);
    for (int run = 0; run < 2; ++run) {
        ChildProcess tool = StartChild(BUILT_PROGRAM(THRUMLET_RUMBLE_PATH), {});
        EXPECT_EQ(WaitForExit(tool, kWithin), 0) << ReadErrors(tool);
    }
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "two requests, one pending set";
}

TEST_F(EventProcessTest, ToolFailsClearlyWhenNothingHoldsTheEvent) {
    // Once with no file at all, once with the file a finished run left behind.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "never created" : "created and closed");
        ChildProcess tool = StartChild(BUILT_PROGRAM(THRUMLET_RUMBLE_PATH), {});
        EXPECT_EQ(WaitForExit(tool, kWithin), 1);
        EXPECT_NE(ReadErrors(tool).find("thrumlet-rumble: Thrumlet is not running"),
                  std::string::npos);
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
        ASSERT_NE(event, nullptr);
        CloseHandle(event);
    }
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

// The named event's futex word, mapped as its holders map it, for what a holder leaves in it.
class SharedWord {
public:
    explicit SharedWord(const std::string &path) {
        const int file = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (file == -1)
            return;
        void *mapping =
            mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        close(file);
        if (mapping != MAP_FAILED)
            word_ = static_cast<uint32_t *>(mapping);
    }
    ~SharedWord() {
        if (word_)
            munmap(word_, sizeof(uint32_t));
    }
    SharedWord(const SharedWord &) = delete;
    SharedWord &operator=(const SharedWord &) = delete;

    bool Mapped() const { return word_ != nullptr; }
    uint32_t Load() const { return std::atomic_ref<uint32_t>(*word_).load(); }
    // A set stored and never woken for: what a setter killed between the two leaves.
    void StoreSetWithoutWake() { std::atomic_ref<uint32_t>(*word_).store(1); }

private:
    uint32_t *word_ = nullptr;
};

// A setter killed at its wake, whatever moment that is, never leaves the event set beside a
// waiter that sleeps on: the waiter is released, or the event was not set at all and the next set
// releases it as one set.
TEST_F(EventProcessTest, ASetterKilledAtItsWakeStrandsNoSet) {
    HANDLE event = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(event, nullptr);
    SharedWord word(EventPath("VIB_EVENT"));
    ASSERT_TRUE(word.Mapped());
    BlockedWaiter waiter({event}, INFINITE);
    EXPECT_TRUE(waiter.Asleep());

    ChildProcess setter = StartHolder("set-killed-at-wake");
    EXPECT_EQ(ReadLine(setter, kWithin), "ready");
    EXPECT_EQ(WaitForExit(setter, kWithin), std::nullopt) << "the setter outlived its wake";
    EXPECT_EQ(setter.pid, -1) << "the setter was not killed";
    EXPECT_TRUE(WaitFor([&] { return waiter.Returned() || word.Load() == 0; }, 5s))
        << "the event is set and its waiter sleeps on";
    const bool released = waiter.Returned();
    EXPECT_TRUE(SetEvent(event)); // releases the waiter in any case, so that the test ends
    EXPECT_EQ(waiter.Result(), WAIT_OBJECT_0);
    // Either the killed setter's set or this one is left, never both merged into one.
    EXPECT_EQ(WaitForSingleObject(event, 0), released ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
}

// A set stored without its wake (by a setter killed between the two, or one built before the
// two were one call) is taken by a timed wait when its time ends, single or multiple, rather than
// reported as a time-out with the event set.
TEST_F(EventProcessTest, ATimedWaitTakesASetStoredWithoutAWakeWhenItsTimeEnds) {
    HANDLE event = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    HANDLE own = Track(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ASSERT_NE(event, nullptr);
    ASSERT_NE(own, nullptr);
    SharedWord word(EventPath("VIB_EVENT"));
    ASSERT_TRUE(word.Mapped());
    const struct {
        const char *wait;
        DWORD count;
        HANDLE list[2];
        DWORD taken;
    } cases[] = {
        {"single", 1, {event, nullptr}, WAIT_OBJECT_0},
        {"multiple, the named event first", 2, {event, own}, WAIT_OBJECT_0},
        {"multiple, the named event second", 2, {own, event}, WAIT_OBJECT_0 + 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wait);
        // A store that came only after the wait had ended, on a machine too busy to store
        // within the whole time-out, is tried again.
        bool tried = false;
        for (int attempt = 0; attempt < 3 && !tried; ++attempt) {
            BlockedWaiter waiter(std::vector<HANDLE>(c.list, c.list + c.count), 500);
            EXPECT_TRUE(waiter.Asleep());
            const bool storedInTime = !waiter.Returned();
            word.StoreSetWithoutWake();
            const DWORD result = waiter.Result();
            if (!storedInTime) {
                EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
                continue;
            }
            EXPECT_EQ(result, c.taken) << "the wait ended beside a set event";
            EXPECT_EQ(word.Load(), 0u) << "the set was left";
            WaitForSingleObject(event, 0); // a set left by a failure does not reach the next case
            tried = true;
        }
        EXPECT_TRUE(tried) << "no store came within the time-out";
    }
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
    for (bool openedUp : {false, true}) {
        SCOPED_TRACE(openedUp ? "opened up" : "as created");
        if (openedUp) {
            ASSERT_EQ(chmod(scratch.c_str(), 0711), 0);
            ASSERT_EQ(chmod(EventPath("VIB_EVENT").c_str(), 0666), 0);
        }
        ChildProcess tool = StartChild(BUILT_PROGRAM(THRUMLET_RUMBLE_PATH), {}, NobodyUid());
        EXPECT_EQ(WaitForExit(tool, kWithin), 1);
        EXPECT_NE(ReadErrors(tool).find("thrumlet-rumble: "), std::string::npos)
            << "the tool itself ran and refused";
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    }
}

// What the tool tells a person for each way the event can be unusable: one line naming the path
// and what is wrong with it, exit 1, and the event of a run left as it was.
TEST_F(EventProcessTest, ToolSaysWhatStandsInTheWay) {
    struct Planted {
        std::string folder; // the runtime directory the tool is given, private to the case
        std::string file;   // the event's file in it
        std::string tmp;    // TMPDIR, for the fallback
        std::string fallback;
        std::optional<uid_t> asUser;
        std::optional<HeldEventDecision> decision;
        HANDLE run = nullptr; // a run's event, held while the tool looks
    };
    struct ToolCase {
        const char *what;
        // Plants the case and gives the message expected after "thrumlet-rumble: ".
        std::function<std::string(Planted &)> plant;
    };
    const std::string notSent = "; nothing was sent";
    const std::string notRunning = "Thrumlet is not running (or not switched on), so nobody is "
                                   "listening for a rumble request in ";
    const std::string fallbackSince = "; that is the fallback folder, since XDG_RUNTIME_DIR ";
    auto writeFile = [](const std::string &path, const std::string &content, mode_t mode) {
        std::ofstream(path, std::ios::binary) << content;
        return chmod(path.c_str(), mode) == 0;
    };
    const ToolCase cases[] = {
        {"nothing there", [&](Planted &p) { return notRunning + p.folder + notSent; }},
        {"nothing there, and no runtime folder",
         [&](Planted &p) {
             unsetenv("XDG_RUNTIME_DIR");
             return notRunning + p.fallback + fallbackSince + "is unset" + notSent;
         }},
        {"a run in the runtime folder, asked from without one",
         [&](Planted &p) {
             p.run = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
             EXPECT_NE(p.run, nullptr);
             unsetenv("XDG_RUNTIME_DIR");
             return notRunning + p.fallback + fallbackSince + "is unset" + notSent;
         }},
        {"an empty runtime folder name",
         [&](Planted &p) {
             setenv("XDG_RUNTIME_DIR", "", 1);
             return notRunning + p.fallback + fallbackSince + "is empty" + notSent;
         }},
        {"a relative runtime folder",
         [&](Planted &p) {
             setenv("XDG_RUNTIME_DIR", "run/user", 1);
             return notRunning + p.fallback + fallbackSince + "'run/user' is not an absolute path" +
                    notSent;
         }},
        {"a runtime folder open to others",
         [&](Planted &p) {
             EXPECT_EQ(chmod(p.folder.c_str(), 0755), 0);
             return notRunning + p.fallback + fallbackSince + p.folder +
                    " is open to other users (mode 0755); it must be yours alone" + notSent;
         }},
        {"a runtime folder of another user",
         [&](Planted &p) {
             EXPECT_EQ(chown(p.folder.c_str(), NobodyUid(), NobodyUid()), 0);
             return notRunning + p.fallback + fallbackSince + p.folder +
                    " belongs to another user (uid " + std::to_string(NobodyUid()) + ")" + notSent;
         }},
        {"a missing runtime folder with control characters in its name",
         [&](Planted &p) {
             setenv("XDG_RUNTIME_DIR", (p.folder + "/\x1b]0;x\a").c_str(), 1);
             return notRunning + p.fallback + fallbackSince + "$'" + p.folder +
                    "/\\e]0;x\\x07' cannot be used: No such file or directory" + notSent;
         }},
        {"a symbolic link",
         [&](Planted &p) {
             EXPECT_EQ(symlink("/dev/null", p.file.c_str()), 0);
             return p.file + " is a symbolic link, which is not followed" + notSent;
         }},
        {"a FIFO",
         [&](Planted &p) {
             EXPECT_EQ(mkfifo(p.file.c_str(), 0600), 0);
             return p.file + " is a FIFO, not the event's file" + notSent;
         }},
        {"a folder",
         [&](Planted &p) {
             EXPECT_EQ(mkdir(p.file.c_str(), 0700), 0);
             return p.file + " is a folder, not the event's file" + notSent;
         }},
        {"the wrong size",
         [&](Planted &p) {
             EXPECT_TRUE(writeFile(p.file, "12345678", 0600));
             return p.file + " is 8 bytes long, not the event's 4" + notSent;
         }},
        {"a second name",
         [&](Planted &p) {
             EXPECT_TRUE(writeFile(p.folder + "/kept", "keep", 0600));
             EXPECT_EQ(link((p.folder + "/kept").c_str(), p.file.c_str()), 0);
             return p.file + " has 2 names (hard links), where the event's file has one" + notSent;
         }},
        {"another user's file",
         [&](Planted &p) {
             EXPECT_TRUE(writeFile(p.file, std::string(4, '\0'), 0600));
             EXPECT_EQ(chown(p.file.c_str(), NobodyUid(), NobodyUid()), 0);
             return p.file + " belongs to another user (uid " + std::to_string(NobodyUid()) + ")" +
                    notSent;
         }},
        {"a file of the user's that the user may not write",
         [&](Planted &p) {
             p.asUser = NobodyUid();
             EXPECT_EQ(chown(p.folder.c_str(), NobodyUid(), NobodyUid()), 0);
             EXPECT_TRUE(writeFile(p.file, std::string(4, '\0'), 0400));
             EXPECT_EQ(chown(p.file.c_str(), NobodyUid(), NobodyUid()), 0);
             return p.file + " cannot be used: Permission denied" + notSent;
         }},
        {"a decision kept by another process",
         [&](Planted &p) {
             HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
             EXPECT_NE(event, nullptr);
             CloseHandle(event); // the file stays, held by nobody
             EXPECT_TRUE(p.decision.emplace(p.file).Take());
             return p.file + " was kept locked by another process for over " +
                    std::to_string(kNamedEventDecisionWait.count()) + " ms" + notSent;
         }},
        {"a fallback folder open to others",
         [&](Planted &p) {
             unsetenv("XDG_RUNTIME_DIR");
             EXPECT_EQ(mkdir(p.fallback.c_str(), 0755), 0);
             EXPECT_EQ(chmod(p.fallback.c_str(), 0755), 0);
             return "the folder " + p.fallback +
                    " is open to other users (mode 0755); it must be yours alone" + fallbackSince +
                    "is unset" + notSent;
         }},
        {"a fallback folder of another user",
         [&](Planted &p) {
             unsetenv("XDG_RUNTIME_DIR");
             EXPECT_EQ(mkdir(p.fallback.c_str(), 0700), 0);
             EXPECT_EQ(chown(p.fallback.c_str(), NobodyUid(), NobodyUid()), 0);
             return "the folder " + p.fallback + " belongs to another user (uid " +
                    std::to_string(NobodyUid()) + ")" + fallbackSince + "is unset" + notSent;
         }},
        {"a fallback folder that is a link",
         [&](Planted &p) {
             unsetenv("XDG_RUNTIME_DIR");
             EXPECT_EQ(symlink(p.folder.c_str(), p.fallback.c_str()), 0);
             return "the folder " + p.fallback + " is a symbolic link, which is not followed" +
                    fallbackSince + "is unset" + notSent;
         }},
        {"a fallback that is not a folder",
         [&](Planted &p) {
             unsetenv("XDG_RUNTIME_DIR");
             EXPECT_TRUE(writeFile(p.fallback, "", 0600));
             return "the folder " + p.fallback + " is not a folder" + fallbackSince + "is unset" +
                    notSent;
         }},
        {"a path with control characters",
         [&](Planted &p) {
             const std::string odd = p.folder + "/a\nb\x1b[2J\\";
             EXPECT_EQ(mkdir(odd.c_str(), 0700), 0);
             setenv("XDG_RUNTIME_DIR", odd.c_str(), 1);
             EXPECT_EQ(symlink("/dev/null", (odd + "/thrumlet-event-VIB_EVENT").c_str()), 0);
             return "$'" + p.folder +
                    "/a\\nb\\e[2J\\\\/thrumlet-event-VIB_EVENT' is a symbolic link, "
                    "which is not followed" +
                    notSent;
         }},
    };
    // Others may pass through the scratch space to the folder given to another user's tool.
    ASSERT_EQ(chmod(scratch.c_str(), 0711), 0);
    int round = 0;
    for (const ToolCase &toolCase : cases) {
        SCOPED_TRACE(toolCase.what);
        Planted planted;
        planted.folder = scratch + "/case-" + std::to_string(round++);
        planted.file = planted.folder + "/thrumlet-event-VIB_EVENT";
        planted.tmp = planted.folder + "-tmp";
        planted.fallback = planted.tmp + "/thrumlet-" + std::to_string(geteuid());
        ASSERT_EQ(mkdir(planted.folder.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(planted.tmp.c_str(), 01777), 0);
        setenv("XDG_RUNTIME_DIR", planted.folder.c_str(), 1);
        setenv("TMPDIR", planted.tmp.c_str(), 1);
        const std::string expected = "thrumlet-rumble: " + toolCase.plant(planted) + "\n";

        ChildProcess tool = StartChild(BUILT_PROGRAM(THRUMLET_RUMBLE_PATH), {}, planted.asUser);
        EXPECT_EQ(WaitForExit(tool, kWithin), 1);
        EXPECT_EQ(ReadErrors(tool), expected);
        if (planted.run) {
            EXPECT_EQ(WaitForSingleObject(planted.run, 0), WAIT_TIMEOUT) << "nothing was sent";
            CloseHandle(planted.run);
        }
    }
}

// Where the runtime directory is passed over, the tool passes it over alike and still meets the
// run in the fallback.
TEST_F(EventProcessTest, ToolMeetsTheRunInTheFallbackWhenTheRuntimeDirectoryIsNotPrivate) {
    UseFallbackDirectory();
    ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
    setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);
    HANDLE event = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(event, nullptr);

    ChildProcess tool = StartChild(BUILT_PROGRAM(THRUMLET_RUMBLE_PATH), {});
    EXPECT_EQ(WaitForExit(tool, kWithin), 0) << ReadErrors(tool);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
}

} // namespace
