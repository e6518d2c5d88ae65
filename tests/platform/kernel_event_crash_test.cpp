// A named event's file when processes die in the middle of making or joining it, where unnamed
// files are refused, and what earlier crashes left behind: after any of these the next creation
// and opening work, and no file but the event's is left.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel_runtime_dir.h"
#include "platform/kernel.h"
#include "platform/kernel_named_event_posix.h"
#include "real_parts/child_process.h"
#include "real_parts/held_event_decision.h"
#include "real_parts/traced_child.h"
#include "unnamed_file_refusal.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kWithin = 20s;
constexpr char kEventFile[] = "thrumlet-event-VIB_EVENT";

std::vector<std::string> NamesIn(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *listing = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(listing))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs body on a thread of its own where unnamed files are refused, or on this one when
// refusal is empty. False when they could not be refused.
bool RunWhere(std::optional<UnnamedFileRefusal> refusal, const std::function<void()> &body) {
    if (!refusal) {
        body();
        return true;
    }
    bool refused = false;
    std::thread thread([&] {
        refused = RefuseUnnamedFiles(*refusal);
        if (refused)
            body();
    });
    thread.join();
    return refused;
}

class EventCrashTest : public RuntimeDirTest {
protected:
    // The event's file alone in the folder, with its one name.
    void ExpectOnlyTheEventsFile() {
        EXPECT_EQ(NamesIn(scratch), std::vector<std::string>{kEventFile});
        struct stat status {};
        ASSERT_EQ(lstat(EventPath("VIB_EVENT").c_str(), &status), 0);
        EXPECT_EQ(status.st_nlink, 1u);
        EXPECT_EQ(status.st_size, 4);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }

    // What a user's next run and next thrumlet-rumble meet: the creation and the opening work and
    // share one event (held elsewhere or not), and nothing but the event's file is left.
    void ExpectTheEventWorks(std::optional<UnnamedFileRefusal> refusal, bool heldElsewhere) {
        ASSERT_TRUE(RunWhere(refusal, [&] {
            HANDLE created = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
            const DWORD error = GetLastError();
            ASSERT_NE(created, nullptr) << "error " << error << ", fault "
                                        << static_cast<int>(LastNamedEventFailure().fault);
            EXPECT_EQ(error, heldElsewhere ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
            HANDLE opened = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT");
            EXPECT_NE(opened, nullptr) << "error " << GetLastError();
            EXPECT_TRUE(SetEvent(opened));
            EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_OBJECT_0);
            CloseHandle(opened);
            CloseHandle(created);
        }));
        ExpectOnlyTheEventsFile();
    }

    // The file an old creator killed between its two names left: the event's name and its own
    // temporary one.
    void PlantASecondNameOfACreator() {
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
        ASSERT_NE(event, nullptr);
        CloseHandle(event);
        ASSERT_EQ(link(EventPath("VIB_EVENT").c_str(), (scratch + "/.thrumlet-new-4242-0").c_str()),
                  0);
    }
};

struct KilledJoin {
    const char *label;
    const char *mode; // the holder's marked mode
    enum class Before { kNothing, kUnheldFile, kHolder, kCreatorsSecondName } before;
    std::optional<UnnamedFileRefusal> refusal;
};

void PrintTo(const KilledJoin &join, std::ostream *out) {
    *out << join.label;
}

class KilledAtEachSystemCall : public EventCrashTest,
                               public ::testing::WithParamInterface<KilledJoin> {};

// The child is killed as it enters its first system call of the join, then its second, and so
// on until a run gets through: each time the event works for the next process and nothing is
// left.
TEST_P(KilledAtEachSystemCall, LeavesTheEventUsableAndNothingBehind) {
    const KilledJoin &join = GetParam();
    std::vector<std::string> arguments{"VIB_EVENT", join.mode};
    if (join.refusal)
        arguments.push_back(NameOf(*join.refusal));
    const bool held = join.before == KilledJoin::Before::kHolder;
    std::optional<ChildProcess> holder;
    if (held) {
        holder.emplace(StartChild(BUILT_PROGRAM(KERNEL_EVENT_HOLDER_PATH), {"VIB_EVENT", "hold"}));
        ASSERT_EQ(ReadLine(*holder, kWithin), "ready 0");
    }

    int calls = 0;
    for (int callNumber = 1;; ++callNumber) {
        SCOPED_TRACE("killed at call " + std::to_string(callNumber));
        ASSERT_LT(callNumber, 1000) << "the join never got through";
        if (join.before == KilledJoin::Before::kNothing)
            unlink(EventPath("VIB_EVENT").c_str());
        if (join.before == KilledJoin::Before::kUnheldFile) {
            ExpectTheEventWorks(std::nullopt, false);
            if (HasFailure())
                return;
        }
        if (join.before == KilledJoin::Before::kCreatorsSecondName) {
            unlink(EventPath("VIB_EVENT").c_str());
            ASSERT_NO_FATAL_FAILURE(PlantASecondNameOfACreator());
        }

        const SystemCallKill run = KillAtSystemCall(BUILT_PROGRAM(KERNEL_EVENT_HOLDER_PATH),
                                                    arguments, callNumber, kWithin);
        ASSERT_NE(run.outcome, SystemCallKill::Outcome::kFailed) << run.failure;
        if (run.outcome == SystemCallKill::Outcome::kStretchEnded) {
            calls = run.calls;
            break;
        }
        SCOPED_TRACE("system call " + std::to_string(run.killedAt));
        ExpectTheEventWorks(join.refusal, held);
        if (HasFailure())
            return;
    }
    RecordProperty("calls", calls);
    EXPECT_GE(calls, 8) << "too few calls to be the join";
}

INSTANTIATE_TEST_SUITE_P(
    Joins, KilledAtEachSystemCall,
    ::testing::Values(KilledJoin{"CreatingTheFile", "create-marked", KilledJoin::Before::kNothing,
                                 std::nullopt},
                      KilledJoin{"CreatingTheFileWhereUnnamedFilesAreRefused", "create-marked",
                                 KilledJoin::Before::kNothing, UnnamedFileRefusal::kFileSystem},
                      KilledJoin{"CreatingOverAFileNobodyHolds", "create-marked",
                                 KilledJoin::Before::kUnheldFile, std::nullopt},
                      KilledJoin{"CreatingBesideAHolder", "create-marked",
                                 KilledJoin::Before::kHolder, std::nullopt},
                      KilledJoin{"OpeningBesideAHolder", "open-marked", KilledJoin::Before::kHolder,
                                 std::nullopt},
                      KilledJoin{"MendingACreatorsSecondName", "create-marked",
                                 KilledJoin::Before::kCreatorsSecondName, std::nullopt}),
    [](const auto &info) { return std::string(info.param.label); });

struct RandomKills {
    const char *label;
    std::optional<UnnamedFileRefusal> refusal;
};

void PrintTo(const RandomKills &kills, std::ostream *out) {
    *out << kills.label;
}

class KilledAtRandom : public EventCrashTest, public ::testing::WithParamInterface<RandomKills> {};

// A process that creates, opens, closes and removes the event over and over is killed at a
// random moment, again and again for a few seconds.
TEST_P(KilledAtRandom, NeverLeavesTheEventBrokenOrFilesBehind) {
    const auto refusal = GetParam().refusal;
    std::vector<std::string> arguments{"VIB_EVENT", "churn"};
    if (refusal)
        arguments.push_back(NameOf(*refusal));
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayUs(0, 3000);
    // A few seconds, and at least a few dozen rounds however slowly a loaded machine starts the
    // processes.
    const auto end = std::chrono::steady_clock::now() + 3s;
    int rounds = 0;
    for (; rounds < 400 && (rounds < 30 || std::chrono::steady_clock::now() < end); ++rounds) {
        const int delay = delayUs(random);
        SCOPED_TRACE("round " + std::to_string(rounds) + ", killed " + std::to_string(delay) +
                     " us in");
        ChildProcess churn = StartChild(BUILT_PROGRAM(KERNEL_EVENT_HOLDER_PATH), arguments);
        ASSERT_EQ(ReadLine(churn, kWithin), "ready");
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ASSERT_EQ(WaitForExit(churn, 0ms), std::nullopt)
            << "the churn failed: " << ReadErrors(churn);
        KillChild(churn);
        ExpectTheEventWorks(refusal, false);
        if (HasFailure())
            return;
    }
    RecordProperty("rounds", rounds);
}

INSTANTIATE_TEST_SUITE_P(Ways, KilledAtRandom,
                         ::testing::Values(RandomKills{"Unnamed", std::nullopt},
                                           RandomKills{"UnnamedFilesRefused",
                                                       UnnamedFileRefusal::kFileSystem}),
                         [](const auto &info) { return std::string(info.param.label); });

// Creators starting together where unnamed files are refused, whose sweeps meet each other's
// temporary files: one creates the event, the others join it, and only its file is left.
TEST_F(EventCrashTest, CreatorsRacingWhereUnnamedFilesAreRefusedShareOneEventAndLeaveNothing) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        unlink(EventPath("VIB_EVENT").c_str());
        std::vector<ChildProcess> creators;
        for (int i = 0; i < 4; ++i)
            creators.push_back(
                StartChild(BUILT_PROGRAM(KERNEL_EVENT_HOLDER_PATH),
                           {"VIB_EVENT", "hold", NameOf(UnnamedFileRefusal::kFileSystem)}));
        int created = 0;
        for (ChildProcess &creator : creators) {
            const auto line = ReadLine(creator, kWithin);
            ASSERT_TRUE(line.has_value()) << "a creator failed: " << ReadErrors(creator);
            created += *line == "ready 0";
            EXPECT_TRUE(*line == "ready 0" || *line == "ready 183") << *line;
        }
        EXPECT_EQ(created, 1);
        ExpectOnlyTheEventsFile();
        if (HasFailure())
            return;
    }
}

// Where the file system or the kernel makes no unnamed file, or one cannot be linked, the file
// is made another way, and just as the event's.
TEST_F(EventCrashTest, WhereUnnamedFilesAreRefusedTheEventIsMadeAlike) {
    for (UnnamedFileRefusal refusal :
         {UnnamedFileRefusal::kFileSystem, UnnamedFileRefusal::kOldKernel,
          UnnamedFileRefusal::kNoProc}) {
        SCOPED_TRACE(NameOf(refusal));
        unlink(EventPath("VIB_EVENT").c_str());
        ExpectTheEventWorks(refusal, false);
        if (HasFailure())
            return;

        // Another process meets it as the event of a run.
        HANDLE event = nullptr;
        ASSERT_TRUE(
            RunWhere(refusal, [&] { event = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"); }));
        ASSERT_NE(event, nullptr);
        ChildProcess tool = StartChild(BUILT_PROGRAM(THRUMLET_RUMBLE_PATH), {});
        EXPECT_EQ(WaitForExit(tool, kWithin), 0) << ReadErrors(tool);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        CloseHandle(event);
    }
}

// A file that an earlier creator (of this version where unnamed files are refused, or of an
// older one) left with its temporary second name works again for both a creation and an opening,
// with the temporary name gone; thrumlet-rumble then finds the next run.
TEST_F(EventCrashTest, ACreatorsLeftoverSecondNameIsRemoved) {
    for (bool create : {true, false}) {
        SCOPED_TRACE(create ? "creating" : "opening");
        unlink(EventPath("VIB_EVENT").c_str());
        ASSERT_NO_FATAL_FAILURE(PlantASecondNameOfACreator());
        HANDLE event = create ? CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT")
                              : OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT");
        const DWORD error = GetLastError();
        if (create) {
            EXPECT_NE(event, nullptr);
            EXPECT_EQ(error, ERROR_SUCCESS);
        } else {
            EXPECT_EQ(event, nullptr);
            EXPECT_EQ(error, ERROR_FILE_NOT_FOUND) << "nobody holds it, but it is the event's";
        }
        ExpectOnlyTheEventsFile();
        CloseHandle(event);
    }

    unlink(EventPath("VIB_EVENT").c_str());
    ASSERT_NO_FATAL_FAILURE(PlantASecondNameOfACreator());
    ChildProcess run = StartChild(BUILT_PROGRAM(KERNEL_EVENT_HOLDER_PATH), {"VIB_EVENT", "hold"});
    ASSERT_EQ(ReadLine(run, kWithin), "ready 0");
    ChildProcess tool = StartChild(BUILT_PROGRAM(THRUMLET_RUMBLE_PATH), {});
    EXPECT_EQ(WaitForExit(tool, kWithin), 0) << ReadErrors(tool);
}

// A second name that is not a creator's temporary one in this folder may be a stranger's link to
// another file: it is still refused, and every name is left as it was.
TEST_F(EventCrashTest, SecondNamesOtherThanACreatorsAreStillRefused) {
    struct Case {
        const char *what;
        std::vector<std::string> otherNames; // linked to the event's file, from the scratch folder
    };
    const Case cases[] = {
        {"a creator's name in another folder", {"../.thrumlet-new-4242-0"}},
        {"a creator's name and a stranger's", {".thrumlet-new-4242-0", "kept"}},
        {"a name of another pattern", {".thrumlet-other-4242-0"}},
    };
    // The events live one folder down, so that a name beside it is in another folder.
    const std::string folder = scratch + "/events";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    const std::string path = folder + "/" + kEventFile;
    for (const Case &planted : cases) {
        SCOPED_TRACE(planted.what);
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
        ASSERT_NE(event, nullptr);
        CloseHandle(event);
        for (const std::string &name : planted.otherNames)
            ASSERT_EQ(link(path.c_str(), (folder + "/" + name).c_str()), 0);

        for (bool create : {true, false}) {
            EXPECT_EQ(create ? CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT")
                             : OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"),
                      nullptr);
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
            EXPECT_EQ(LastNamedEventFailure().fault, NamedEventFault::kFileLinks);
        }
        struct stat status {};
        ASSERT_EQ(lstat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_nlink, planted.otherNames.size() + 1);
        for (const std::string &name : planted.otherNames)
            EXPECT_EQ(unlink((folder + "/" + name).c_str()), 0) << name << " was left";
        unlink(path.c_str());
    }
}

// A creator killed before its file got the event's name leaves a temporary file; the next
// creation removes every one whose creator is gone, and leaves what is not such a file: one a
// creator still works on, another user's, one that is no regular file and another name.
TEST_F(EventCrashTest, TemporaryFilesOfCreatorsThatAreGoneAreRemovedAtTheNextCreation) {
    const std::string gone = scratch + "/.thrumlet-new-4242-0";  // killed before sizing it
    const std::string sized = scratch + "/.thrumlet-new-4242-1"; // killed before linking it
    const std::string working = scratch + "/.thrumlet-new-4343-0";
    const std::string foreign = scratch + "/.thrumlet-new-4444-0";
    const std::string fifo = scratch + "/.thrumlet-new-4545-0";
    const std::string unrelated = scratch + "/.thrumlet-other";
    for (const std::string &path : {gone, sized, working, foreign, unrelated}) {
        FILE *file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        if (path != gone)
            std::fputs("0000", file);
        std::fclose(file);
        chmod(path.c_str(), 0600);
    }
    ASSERT_EQ(chown(foreign.c_str(), NobodyUid(), NobodyUid()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    HeldEventDecision atWork(working);
    ASSERT_TRUE(atWork.Take());

    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"), nullptr);
    EXPECT_EQ(NamesIn(scratch).size(), 6u) << "an opening removes nothing";
    HANDLE event = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(NamesIn(scratch),
              (std::vector<std::string>{".thrumlet-new-4343-0", ".thrumlet-new-4444-0",
                                        ".thrumlet-new-4545-0", ".thrumlet-other", kEventFile}));
}

} // namespace
