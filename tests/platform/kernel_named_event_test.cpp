// Named events in one process: one event per name, where its file lives, which names and which
// files are refused, the private fallback directory, running out of memory and another process
// that keeps the decision.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "allocation_failure.h"
#include "checks/process_footprint.h"
#include "kernel_runtime_dir.h"
#include "platform/kernel.h"
#include "platform/kernel_named_event_posix.h"
#include "real_parts/child_process.h"
#include "real_parts/held_event_decision.h"

namespace {

using NamedEventTest = RuntimeDirTest;

// GetLastError tells the two kinds of successful creation apart: ERROR_SUCCESS for a new event,
// ERROR_ALREADY_EXISTS for a handle to one that is already held. It is read right after each
// creation, before another call can change it.
TEST_F(NamedEventTest, OneNameIsOneEventWhileHeld) {
    HANDLE first = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    // Asks for an initially set event on purpose: the time-out on first below shows that the
    // initial state counts only for the creation that makes the event, not for one that joins it.
    HANDLE second = Track(CreateEventW(nullptr, FALSE, TRUE, L"VIB_EVENT"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT)
        << "joining an existing event keeps its state";

    // The set goes in through the third handle, is taken through the second and is then missing
    // from the first, so all three must share one state rather than copies of it.
    HANDLE opened = Track(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(SetEvent(opened));
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT) << "one set, taken once";

    HANDLE other = Track(CreateEventW(nullptr, FALSE, FALSE, L"OTHER_EVENT"));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    SetEvent(other);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT) << "other names are other events";
}

TEST_F(NamedEventTest, LivesInTheRuntimeDirectoryAsAnOwnerOnlyFile) {
    ASSERT_NE(Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT")), nullptr);
    struct stat status {};
    // lstat does not follow links, so a symbolic link under the event's name would fail the
    // regular-file check instead of passing on its target's merits.
    ASSERT_EQ(lstat(EventPath("VIB_EVENT").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits as well as the
    // permissions, so the mode has to be exactly 0600.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, geteuid());
}

TEST_F(NamedEventTest, RuntimeDirectoryIsReadAtEachCreation) {
    HANDLE here = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(here, nullptr);
    std::string elsewhere = scratch + "/elsewhere";
    // Mode 0700 matters here: a runtime directory with any access for group or others is passed
    // over for the fallback, and the event would not land in this one.
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", elsewhere.c_str(), 1);

    // The first event is still held under the same name. Had its directory been remembered, this
    // creation would join it and report ERROR_ALREADY_EXISTS, and the set below would reach it.
    HANDLE there = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(there, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    SetEvent(there);
    EXPECT_EQ(WaitForSingleObject(here, 0), WAIT_TIMEOUT);
}

TEST_F(NamedEventTest, OpenFindsOnlyAnEventSomebodyHolds) {
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // These handles are closed by hand rather than tracked, because the order in which the holders
    // go is what the test is about.
    HANDLE created = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
    ASSERT_NE(created, nullptr);
    HANDLE opened = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The creator goes first, which leaves the opened handle as the only holder; the event must
    // not depend on the handle that made it.
    CloseHandle(created);
    EXPECT_TRUE(SetEvent(opened)) << "an opened handle holds the event as well";
    CloseHandle(opened);

    // The file stays behind, but nobody holds the event any more.
    EXPECT_EQ(access(EventPath("VIB_EVENT").c_str(), F_OK), 0);
    // The error is the same as before any file existed: whether an event exists is decided by its
    // holders, not by its file.
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedEventTest, ASetLeftByHoldersThatAreGoneIsForgotten) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
    ASSERT_NE(event, nullptr);
    // Set and never waited for, so the event is still set when its last holder closes it. The next
    // creation has to count as new and start reset instead of taking over that state.
    SetEvent(event);
    CloseHandle(event);

    event = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_F(NamedEventTest, NamesOutsideTheSafeSetAreRefused) {
    // The empty name is refused too and does not stand for an unnamed event, which takes a null
    // pointer. Two dots in a row are refused even inside a name, while the single dot in
    // "Az09_-.x" below is accepted.
    const wchar_t *names[] = {
        L"",          L"a/b",    L"/VIB_EVENT", L"..",   L"a..b", L"../../etc/passwd",
        L"VIB EVENT", L"VIB\\E", L"ü",          L"a\nb",
    };
    for (const wchar_t *name : names) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(name)));
        EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The length limit from both sides: 129 characters are refused here, and 128 of the same
    // character are accepted at the end of the test.
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, std::wstring(129, L'a').c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    HANDLE widest = Track(CreateEventW(nullptr, FALSE, FALSE, L"Az09_-.x"));
    EXPECT_NE(widest, nullptr) << "every safe character together";
    EXPECT_NE(Track(CreateEventW(nullptr, FALSE, FALSE, std::wstring(128, L'a').c_str())), nullptr);
}

// One case of the refusal tests, used for objects planted at the event's own path as well as for
// those planted where its directory is looked for.
struct PlantedFile {
    const char *what;
    // Puts the object at path; scratch is room for anything it refers to, such as a link's target.
    // An ASSERT inside ends only this function: the failure is recorded, but the test that called
    // it goes on.
    std::function<void(const std::string &path, const std::string &scratch)> plant;
    NamedEventFault fault; // what the refusal names
};

// The temporary stream is closed at the end of its statement, so the content is written before the
// mode is set. The explicit chmod makes the mode 0600 whatever the umask, so the permissions are
// not what sets a case apart.
void WriteFile(const std::string &path, const std::string &content) {
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), 0600);
}

// Reads bytes unchanged, zeros included. A file that cannot be opened gives an empty string, the
// same as an empty file.
std::string ReadFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Plants a directory with that mode and owner where the events' directory is looked for.
std::function<void(const std::string &, const std::string &)> FolderOf(mode_t mode,
                                                                       uid_t owner = geteuid()) {
    // Captures by value, since the returned function is called after FolderOf has ended.
    return [mode, owner](const std::string &path, const std::string &) {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        // mkdir's mode is cut by the umask, for example 0770 to 0750 under 022, so the wanted mode
        // is set separately. It comes before the change of owner, after which an unprivileged
        // caller could no longer set it.
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
    };
}

// Whatever sits under the event's name is left alone unless it is this user's own regular file
// of the event's size.
TEST_F(NamedEventTest, PlantedObjectsAreRefusedAndLeftAlone) {
    const PlantedFile cases[] = {
        {"symbolic link to a file",
         [](const std::string &path, const std::string &scratch) {
             // The target is a regular file of this user with four bytes, so that the link itself
             // is the only ground for refusal.
             WriteFile(scratch + "/target", std::string(4, '\0'));
             ASSERT_EQ(symlink((scratch + "/target").c_str(), path.c_str()), 0);
         },
         NamedEventFault::kFileLink},
        {"dangling symbolic link",
         [](const std::string &path, const std::string &scratch) {
             // An open that creates and follows links would make the missing target here, outside
             // the name it was asked for.
             ASSERT_EQ(symlink((scratch + "/missing").c_str(), path.c_str()), 0);
         },
         NamedEventFault::kFileLink},
        {"FIFO",
         [](const std::string &path, const std::string &) {
             // A plain open of a FIFO for reading blocks until a writer comes, so a join that did
             // not guard against it would hang here instead of failing.
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         },
         NamedEventFault::kFileNotRegular},
        {"directory",
         [](const std::string &path, const std::string &) {
             ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         },
         NamedEventFault::kFileNotRegular},
        {"empty file", [](const std::string &path, const std::string &) { WriteFile(path, ""); },
         NamedEventFault::kFileWrongSize},
        {"file too large",
         [](const std::string &path, const std::string &) { WriteFile(path, "12345678"); },
         NamedEventFault::kFileWrongSize},
        {"file of another user",
         [](const std::string &path, const std::string &) {
             // Four bytes, unlike the empty and the eight-byte case, so that the refusal is put
             // down to the owner and not to the size.
             WriteFile(path, std::string(4, '\0'));
             // Giving a file to another user takes CAP_CHOWN on Linux, so this case needs a run
             // with that privilege.
             ASSERT_EQ(chown(path.c_str(), NobodyUid(), NobodyUid()), 0);
         },
         NamedEventFault::kFileForeign},
        // The owner may always link a file of its own, whatever the kernel's protected_hardlinks
        // says, and so may whoever can read and write it.
        {"second name of another file of this user",
         [](const std::string &path, const std::string &scratch) {
             // The file is this user's own, regular and four bytes long; only its link count of 2
             // sets it apart from an event's file.
             WriteFile(scratch + "/kept", "keep");
             ASSERT_EQ(link((scratch + "/kept").c_str(), path.c_str()), 0);
         },
         NamedEventFault::kFileLinks},
    };
    for (const PlantedFile &planted : cases) {
        SCOPED_TRACE(planted.what);
        std::string path = EventPath("VIB_EVENT");
        planted.plant(path, scratch);
        struct stat before {};
        // Taken with lstat, so for a link these are the link's own inode, size and owner, to be
        // compared with the same call after the refusals.
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        // Only regular files are read: reading a FIFO could block, and opening a link would read
        // its target, which is checked after the loop.
        const std::string content = S_ISREG(before.st_mode) ? ReadFile(path) : "";

        EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(LastNamedEventFailure().fault, planted.fault);
        EXPECT_STREQ(LastNamedEventFailure().path, path.c_str());
        // Opening is held to the same error and fault as creating, so neither is a way round the
        // checks of the other.
        EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(LastNamedEventFailure().fault, planted.fault);

        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        // The same inode means the object was not removed and made anew under its name; the
        // unchanged link count means that it gained no other name and lost none.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        if (S_ISREG(after.st_mode))
            EXPECT_EQ(ReadFile(path), content) << "the file's content is untouched";
        // Each case plants at the same path, so the object has to go before the next round, and a
        // directory can only be removed with rmdir.
        if (S_ISDIR(after.st_mode))
            rmdir(path.c_str());
        else
            unlink(path.c_str());
    }
    // Unlinking the path removed only the link, so the first case's target is still there to be
    // read.
    EXPECT_EQ(ReadFile(scratch + "/target"), std::string(4, '\0'))
        << "a link's target is untouched";
}

// The creation makes the fallback directory itself, with exactly mode 0700, and the event's file
// inside it. The opener gets no hint of the place and must arrive at the same directory by itself.
TEST_F(NamedEventTest, WithoutARuntimeDirectoryAPrivateOneIsUsed) {
    std::string fallback = UseFallbackDirectory();
    HANDLE event = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(event, nullptr);

    struct stat status {};
    ASSERT_EQ(lstat(fallback.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(status.st_uid, geteuid());
    ASSERT_EQ(lstat((fallback + "/thrumlet-event-VIB_EVENT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    HANDLE opened = Track(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(opened, nullptr);
    SetEvent(opened);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
}

// Only a creation makes the fallback directory. An opening that finds none reports that there is
// no such event, not that access was denied.
TEST_F(NamedEventTest, OpeningWithoutARuntimeDirectoryCreatesNothing) {
    std::string fallback = UseFallbackDirectory();
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(access(fallback.c_str(), F_OK), 0);
}

// The fallback is the last resort, so a bad one fails both calls, while a bad runtime directory is
// merely passed over. Each case is planted where the creation would otherwise make the directory
// itself.
TEST_F(NamedEventTest, AFallbackDirectoryThatIsNotPrivateIsRefused) {
    const PlantedFile cases[] = {
        {"owned by another user", FolderOf(0700, NobodyUid()), NamedEventFault::kFolderForeign},
        {"open to others", FolderOf(0755), NamedEventFault::kFolderOpen},
        {"symbolic link to a private directory",
         [](const std::string &path, const std::string &scratch) {
             // The target is private and this user's own, so the refusal rests on the link alone.
             // For the runtime directory, a link to such a directory is accepted.
             ASSERT_EQ(mkdir((scratch + "/private").c_str(), 0700), 0);
             ASSERT_EQ(symlink((scratch + "/private").c_str(), path.c_str()), 0);
         },
         NamedEventFault::kFolderLink},
        {"regular file", [](const std::string &path, const std::string &) { WriteFile(path, ""); },
         NamedEventFault::kFolderNotFolder},
    };
    std::string fallback = UseFallbackDirectory();
    for (const PlantedFile &planted : cases) {
        SCOPED_TRACE(planted.what);
        planted.plant(fallback, scratch);
        EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(LastNamedEventFailure().fault, planted.fault);
        EXPECT_STREQ(LastNamedEventFailure().path, fallback.c_str());
        EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        struct stat status {};
        if (lstat(fallback.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            EXPECT_NE(access((fallback + "/thrumlet-event-VIB_EVENT").c_str(), F_OK), 0)
                << "nothing was created inside";
            // rmdir removes only an empty directory, so an event file left inside would also make
            // the next case's planting fail.
            rmdir(fallback.c_str());
        } else {
            unlink(fallback.c_str());
        }
    }
}

// A runtime directory that is not private is passed over as if it were unset: the event lives
// in the private fallback, where an opener of the same user finds it, and nothing is left in the
// directory passed over.
TEST_F(NamedEventTest, ARuntimeDirectoryThatIsNotPrivateIsPassedOverForTheFallback) {
    const PlantedFile cases[] = {
        {"owned by another user", FolderOf(0700, NobodyUid()), NamedEventFault::kFolderForeign},
        {"open to its group", FolderOf(0770), NamedEventFault::kFolderOpen},
        {"open to others, as /tmp is", FolderOf(01777), NamedEventFault::kFolderOpen},
        {"others may pass through", FolderOf(0701), NamedEventFault::kFolderOpen},
        {"missing", [](const std::string &, const std::string &) {},
         NamedEventFault::kFolderUnusable},
        {"regular file", [](const std::string &path, const std::string &) { WriteFile(path, ""); },
         NamedEventFault::kFolderNotFolder},
    };
    const std::string fallback = UseFallbackDirectory();
    // Gives each case a path of its own, runtime-0, runtime-1 and so on, since what is planted
    // here is not removed between rounds.
    int round = 0;
    for (const PlantedFile &planted : cases) {
        SCOPED_TRACE(planted.what);
        const std::string runtime = scratch + "/runtime-" + std::to_string(round++);
        planted.plant(runtime, scratch);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

        HANDLE created = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
        ASSERT_NE(created, nullptr);
        // The creation counts as a full success although a directory was passed over. The reason
        // is found only in LastNamedEventFailure, so a fault recorded there does not by itself
        // mean that no handle was returned.
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        EXPECT_EQ(LastNamedEventFailure().fault, planted.fault) << "what passed it over";
        EXPECT_STREQ(LastNamedEventFailure().path, runtime.c_str());
        EXPECT_EQ(access((fallback + "/thrumlet-event-VIB_EVENT").c_str(), F_OK), 0);
        EXPECT_NE(access((runtime + "/thrumlet-event-VIB_EVENT").c_str(), F_OK), 0);

        HANDLE opened = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT");
        ASSERT_NE(opened, nullptr);
        EXPECT_TRUE(SetEvent(opened));
        EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_OBJECT_0) << "one event for both";
        // Both holders must go before the next round: it uses the same file in the same fallback,
        // and a handle still open would turn its ERROR_SUCCESS into ERROR_ALREADY_EXISTS.
        CloseHandle(opened);
        CloseHandle(created);
    }
}

TEST_F(NamedEventTest, APrivateRuntimeDirectoryReachedThroughALinkIsUsed) {
    const std::string target = scratch + "/private";
    const std::string link = scratch + "/link";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string fallback = UseFallbackDirectory();
    setenv("XDG_RUNTIME_DIR", link.c_str(), 1);

    ASSERT_NE(Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT")), nullptr);
    // Looked up through the target's own path, which shows that the link was followed and the file
    // made in the directory behind it.
    EXPECT_EQ(access((target + "/thrumlet-event-VIB_EVENT").c_str(), F_OK), 0);
    EXPECT_NE(access(fallback.c_str(), F_OK), 0) << "no fallback was made";
}

// Out of memory, the handle is refused with ERROR_NOT_ENOUGH_MEMORY, nothing is thrown at the
// caller and nothing is left behind: no descriptor, and no holder of the event. Each allocation
// a creation or an opening makes fails in turn, until one needs no more.
TEST_F(NamedEventTest, OutOfMemoryRefusesTheHandleAndLeavesNothingBehind) {
    struct Join {
        const char *what;
        bool heldBefore; // by another handle of this process, set
        std::function<HANDLE()> join;
    };
    const Join joins[] = {
        {"creating", false, [] { return CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"); }},
        {"creating one already held", true,
         [] { return CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"); }},
        {"opening", true, [] { return OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"); }},
        {"creating a private one", false,
         [] { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }},
    };
    for (const Join &join : joins) {
        SCOPED_TRACE(join.what);
        HANDLE held = nullptr;
        if (join.heldBefore) {
            held = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
            ASSERT_NE(held, nullptr);
            // Left set for the whole loop, so that the wait at the end can tell whether a failed
            // or successful join reset the event or took its set.
            ASSERT_TRUE(SetEvent(held));
        }
        // Taken after the held event was made, so that its descriptors belong to the baseline and
        // only what a join adds shows up as a difference.
        const ProcessFootprint before = CurrentFootprint();
        int failures = 0;
        // Each round lets one more allocation through than the last. For a join that makes three,
        // rounds 0, 1 and 2 fail and round 3 succeeds; the break skips the increment, so failures
        // ends at 3, the number of failed rounds.
        for (;; ++failures) {
            SCOPED_TRACE(failures);
            SetLastError(ERROR_SUCCESS);
            // Armed directly before the join and disarmed before the first assertion, so that the
            // allocations of the test itself, such as its traces and messages, are not the ones
            // that fail.
            FailAllocationAfter(failures);
            HANDLE handle = join.join();
            // Saved before the failure is disarmed, as later calls may change the last error.
            const DWORD error = GetLastError();
            // False means that the join finished without reaching the allocation due to fail, so
            // it must have succeeded and there is nothing further to try.
            if (!DisarmAllocationFailure()) {
                ASSERT_NE(handle, nullptr);
                CloseHandle(handle);
                break;
            }
            EXPECT_EQ(handle, nullptr);
            EXPECT_EQ(error, ERROR_NOT_ENOUGH_MEMORY);
            EXPECT_EQ(CurrentFootprint(), before) << "a descriptor was left open";
            // With a holder from before, an opening would succeed whatever the failed join left
            // behind, so the check only says something when there is none.
            if (!held) {
                EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"), nullptr);
                EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "the failure holds the event";
            }
        }
        // Without a failed round, the checks inside the loop would never have run and the test
        // would prove nothing.
        EXPECT_GE(failures, 1); // at least the handle's place in the table
        if (held) {
            EXPECT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0) << "the held event kept its set";
            // Frees the name, so that the next case does not start by joining this event.
            CloseHandle(held);
        }
    }
}

// What a join gave, gathered on the thread that made it: the last error belongs to the calling
// thread, as on Windows, and could not be asked for from the test's own.
struct JoinOutcome {
    HANDLE handle;
    DWORD error;
    NamedEventFault fault;
    std::chrono::steady_clock::duration took;
};

// Joins on a thread of its own, so that a join that never returns fails the test instead of
// hanging it; *joiner is that thread's id, for watching it wait.
std::future<JoinOutcome> JoinElsewhere(bool create, std::atomic<pid_t> *joiner) {
    // The async policy is needed: under the default one the call may be deferred until get, and
    // wait_for would then report neither ready nor a time-out. The future it returns also blocks
    // in its destructor until the thread is done.
    return std::async(std::launch::async, [create, joiner] {
        *joiner = gettid();
        const auto start = std::chrono::steady_clock::now();
        HANDLE handle = create ? CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT")
                               : OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT");
        // Braced initialisers are evaluated from left to right, so the error is read before the
        // fault is asked for, and the clock last.
        return JoinOutcome{handle, GetLastError(), LastNamedEventFailure().fault,
                           std::chrono::steady_clock::now() - start};
    });
}

// Far beyond the bound: a join still waiting then would wait forever.
constexpr auto kJoinReturns = kNamedEventDecisionWait + std::chrono::seconds(30);

TEST_F(NamedEventTest, ADecisionKeptByAnotherProcessFailsTheJoinAfterABoundedWait) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
    ASSERT_NE(event, nullptr);
    CloseHandle(event); // the file stays, held by nobody
    HeldEventDecision decision(EventPath("VIB_EVENT"));
    ASSERT_TRUE(decision.Take());

    for (bool create : {true, false}) {
        SCOPED_TRACE(create ? "creating" : "opening");
        // Declared before the future, so it is destroyed after it: the joining thread writes to
        // it, and the future's destructor waits for that thread.
        std::atomic<pid_t> joiner{0};
        std::future<JoinOutcome> join = JoinElsewhere(create, &joiner);
        if (join.wait_for(kJoinReturns) != std::future_status::ready) {
            // FAIL returns from the test and so destroys the future, which waits for the joining
            // thread; with the decision still kept, that would hang.
            decision.Release(); // lets the join end, so the test can
            FAIL() << "the join waited without bound";
        }
        const JoinOutcome outcome = join.get();
        EXPECT_EQ(outcome.handle, nullptr);
        // A time-out rather than ERROR_ACCESS_DENIED: nothing is wrong with the file, it just
        // could not be decided on in time.
        EXPECT_EQ(outcome.error, ERROR_TIMEOUT);
        EXPECT_EQ(outcome.fault, NamedEventFault::kFileUndecided);
        EXPECT_GE(outcome.took, kNamedEventDecisionWait) << "gave up before the bound";
    }

    decision.Release();
    // ERROR_SUCCESS rather than ERROR_ALREADY_EXISTS also shows that neither of the timed-out
    // joins stayed behind as a holder.
    event = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    EXPECT_NE(event, nullptr) << "the event works again once the decision is free";
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

// A creator holds the decision while the file it made still has its temporary second name; a
// join that finds the file then waits, and takes it once the name is gone.
TEST_F(NamedEventTest, ADecisionReleasedWithinTheBoundLetsTheJoinThrough) {
    const std::string path = EventPath("VIB_EVENT");
    const std::string temporary = scratch + "/.thrumlet-new-creator";
    for (bool secondName : {false, true}) {
        SCOPED_TRACE(secondName ? "a creator's temporary second name" : "the decision alone");
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
        ASSERT_NE(event, nullptr);
        CloseHandle(event);
        HeldEventDecision decision(path);
        ASSERT_TRUE(decision.Take());
        // The second name raises the file's link count to 2, which is refused with kFileLinks when
        // it is there to stay. The join must therefore not settle on that count while the decision
        // is kept elsewhere.
        if (secondName)
            ASSERT_EQ(link(path.c_str(), temporary.c_str()), 0);

        std::atomic<pid_t> joiner{0};
        std::future<JoinOutcome> join = JoinElsewhere(true, &joiner);
        // The id is needed for the path under /proc, and it is 0 until the joining thread has
        // started.
        while (joiner == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Releasing only once the joiner sleeps makes sure that it met the kept decision; released
        // earlier, the join might find it free and the test would show no waiting.
        EXPECT_TRUE(WaitUntilSleeping("/proc/self/task/" + std::to_string(joiner) + "/stat",
                                      std::chrono::seconds(5)))
            << "the join never waited";
        // The name goes before the decision does, as a creator would do it: a join let through in
        // between would find two links with nobody deciding.
        if (secondName)
            ASSERT_EQ(unlink(temporary.c_str()), 0);
        decision.Release();
        ASSERT_EQ(join.wait_for(kJoinReturns), std::future_status::ready);
        const JoinOutcome outcome = join.get();
        EXPECT_NE(outcome.handle, nullptr);
        EXPECT_EQ(outcome.error, ERROR_SUCCESS);
        // Leaves the event without a holder, so that the next round's join counts as a new
        // creation and again reports ERROR_SUCCESS.
        CloseHandle(outcome.handle);
    }
}

} // namespace
