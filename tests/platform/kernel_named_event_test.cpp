// Named events in one process: one event per name, where its file lives, which names and which
// files are refused, and the private fallback directory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "kernel_runtime_dir.h"
#include "platform/kernel.h"

namespace {

using NamedEventTest = RuntimeDirTest;

TEST_F(NamedEventTest, OneNameIsOneEventWhileHeld) {
    HANDLE first = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    // Asks for an event that starts set, but the name is already held, so the request for an
    // initial state must be ignored. Otherwise the zero wait on first would succeed.
    HANDLE second = Track(CreateEventW(nullptr, FALSE, TRUE, L"VIB_EVENT"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT)
        << "joining an existing event keeps its state";

    // The set goes in through the third handle and is taken through the second, which leaves
    // nothing for the first: all three share one state, not copies of it.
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
    // lstat does not follow links, so a symbolic link would show up as itself and fail the regular
    // file check. The mask 07777 also covers the set-id and sticky bits, which must be clear.
    struct stat status {};
    ASSERT_EQ(lstat(EventPath("VIB_EVENT").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, geteuid());
}

TEST_F(NamedEventTest, RuntimeDirectoryIsReadAtEachCreation) {
    HANDLE here = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(here, nullptr);
    std::string elsewhere = scratch + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    // The first event is still held when the variable changes. ERROR_SUCCESS for the same name
    // then shows that an event is identified by its directory as well as its name. TearDown puts
    // the variable back.
    setenv("XDG_RUNTIME_DIR", elsewhere.c_str(), 1);

    HANDLE there = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(there, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    SetEvent(there);
    EXPECT_EQ(WaitForSingleObject(here, 0), WAIT_TIMEOUT);
}

TEST_F(NamedEventTest, OpenFindsOnlyAnEventSomebodyHolds) {
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // These handles are closed by hand and not passed to Track(), because the test has to decide
    // when the last holder goes away.
    HANDLE created = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
    ASSERT_NE(created, nullptr);
    HANDLE opened = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Closing the creator's handle leaves opened as the only holder, and the event must still
    // accept a set through it.
    CloseHandle(created);
    EXPECT_TRUE(SetEvent(opened)) << "an opened handle holds the event as well";
    CloseHandle(opened);

    // The file stays behind, but nobody holds the event any more.
    EXPECT_EQ(access(EventPath("VIB_EVENT").c_str(), F_OK), 0);
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The event is closed while set, and its file outlives it. The next creation must report a new
// event, not an existing one, and start reset, so state found in the file counts only while
// somebody holds the event.
TEST_F(NamedEventTest, ASetLeftByHoldersThatAreGoneIsForgotten) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
    ASSERT_NE(event, nullptr);
    SetEvent(event);
    CloseHandle(event);

    event = Track(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_F(NamedEventTest, NamesOutsideTheSafeSetAreRefused) {
    // Covers the empty name, path separators, two dots in a row even inside a word, a space, a
    // backslash, a letter outside ASCII and a control character. A single dot is allowed, as the
    // accepted name further down shows.
    const wchar_t *names[] = {
        L"",          L"a/b",    L"/VIB_EVENT", L"..",   L"a..b", L"../../etc/passwd",
        L"VIB EVENT", L"VIB\\E", L"ü",          L"a\nb",
    };
    for (const wchar_t *name : names) {
        // PrintToString escapes the newline, so a failure message stays readable.
        SCOPED_TRACE(::testing::PrintToString(std::wstring(name)));
        EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The length limit is tested from both sides: 129 characters are refused here and 128 are
    // accepted at the end.
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, std::wstring(129, L'a').c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    HANDLE widest = Track(CreateEventW(nullptr, FALSE, FALSE, L"Az09_-.x"));
    EXPECT_NE(widest, nullptr) << "every safe character together";
    EXPECT_NE(Track(CreateEventW(nullptr, FALSE, FALSE, std::wstring(128, L'a').c_str())), nullptr);
}

// The function plants an object at path and may put helpers, such as a link's target, in scratch.
// A failed ASSERT inside it leaves only that function and not the test, which then goes on to its
// own checks.
struct PlantedFile {
    const char *what;
    std::function<void(const std::string &path, const std::string &scratch)> plant;
};

// chmod sets exactly 0600 whatever the umask is, so a planted file is never refused for its mode
// and the case tests only what it names.
void WriteFile(const std::string &path, const std::string &content) {
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), 0600);
}

// A file that cannot be opened reads as an empty string, which differs from the four zero bytes
// expected of the link's target.
std::string ReadFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Whatever sits under the event's name is left alone unless it is this user's own regular file
// of the event's size.
TEST_F(NamedEventTest, PlantedObjectsAreRefusedAndLeftAlone) {
    // The link's target and the other user's file both hold four bytes, while the size cases use 0
    // and 8, so each case differs in one respect. Giving a file to another user needs privilege,
    // so that case fails at its chown without it.
    const PlantedFile cases[] = {
        {"symbolic link to a file",
         [](const std::string &path, const std::string &scratch) {
             WriteFile(scratch + "/target", std::string(4, '\0'));
             ASSERT_EQ(symlink((scratch + "/target").c_str(), path.c_str()), 0);
         }},
        {"dangling symbolic link",
         [](const std::string &path, const std::string &scratch) {
             ASSERT_EQ(symlink((scratch + "/missing").c_str(), path.c_str()), 0);
         }},
        {"FIFO", [](const std::string &path,
                    const std::string &) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"directory", [](const std::string &path,
                         const std::string &) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
        {"empty file", [](const std::string &path, const std::string &) { WriteFile(path, ""); }},
        {"file too large",
         [](const std::string &path, const std::string &) { WriteFile(path, "12345678"); }},
        {"file of another user",
         [](const std::string &path, const std::string &) {
             WriteFile(path, std::string(4, '\0'));
             ASSERT_EQ(chown(path.c_str(), NobodyUid(), NobodyUid()), 0);
         }},
    };
    for (const PlantedFile &planted : cases) {
        SCOPED_TRACE(planted.what);
        std::string path = EventPath("VIB_EVENT");
        planted.plant(path, scratch);
        // Taken after planting and compared after both calls. The same inode, size and owner mean
        // the object was neither replaced, truncated nor taken over; lstat keeps a link from being
        // judged by its target.
        struct stat before {};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);

        EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_uid, before.st_uid);
        // unlink does not remove directories, so that case needs rmdir. The path must be free
        // again, because the next mkfifo, mkdir or symlink fails on an existing name.
        if (S_ISDIR(after.st_mode))
            rmdir(path.c_str());
        else
            unlink(path.c_str());
    }
    EXPECT_EQ(ReadFile(scratch + "/target"), std::string(4, '\0'))
        << "a link's target is untouched";
}

TEST_F(NamedEventTest, WithoutARuntimeDirectoryAPrivateOneIsUsed) {
    // Only the path comes back, and nothing exists there yet. The directory checked below, with
    // its mode 0700, is therefore the work of CreateEventW.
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

    // Opening must search the same fallback directory as creating; the set made through this
    // handle reaches the first one only if both found the same file.
    HANDLE opened = Track(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"));
    ASSERT_NE(opened, nullptr);
    SetEvent(opened);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
}

TEST_F(NamedEventTest, OpeningWithoutARuntimeDirectoryCreatesNothing) {
    std::string fallback = UseFallbackDirectory();
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A lookup that finds nothing must not leave the directory behind, so access has to fail.
    EXPECT_NE(access(fallback.c_str(), F_OK), 0);
}

TEST_F(NamedEventTest, AFallbackDirectoryThatIsNotPrivateIsRefused) {
    // Here path is the fallback directory itself, not an event file in it. Each entry breaks one
    // condition: the owner, the mode, being a real directory and not a link, or being a directory
    // at all.
    const PlantedFile cases[] = {
        {"owned by another user",
         [](const std::string &path, const std::string &) {
             ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
             ASSERT_EQ(chown(path.c_str(), NobodyUid(), NobodyUid()), 0);
         }},
        {"open to others",
         [](const std::string &path, const std::string &) {
             ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
             // mkdir's mode is cut down by the umask, so under 077 even a request for 0755 would
             // give a private directory. chmod makes the open mode certain.
             ASSERT_EQ(chmod(path.c_str(), 0755), 0);
         }},
        {"symbolic link to a private directory",
         [](const std::string &path, const std::string &scratch) {
             ASSERT_EQ(mkdir((scratch + "/private").c_str(), 0700), 0);
             ASSERT_EQ(symlink((scratch + "/private").c_str(), path.c_str()), 0);
         }},
        {"regular file", [](const std::string &path, const std::string &) { WriteFile(path, ""); }},
    };
    // Called once, as the environment then stays the same for all cases, which take turns at the
    // same path.
    std::string fallback = UseFallbackDirectory();
    for (const PlantedFile &planted : cases) {
        SCOPED_TRACE(planted.what);
        planted.plant(fallback, scratch);
        EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        struct stat status {};
        // lstat sends a link to a directory to the other branch, where the link itself is
        // unlinked. Only a real directory is searched for a stray event file.
        if (lstat(fallback.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            EXPECT_NE(access((fallback + "/thrumlet-event-VIB_EVENT").c_str(), F_OK), 0)
                << "nothing was created inside";
            rmdir(fallback.c_str());
        } else {
            unlink(fallback.c_str());
        }
    }
}

} // namespace
