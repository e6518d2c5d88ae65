// Where the named events live, as a tool is told it: the folder FindNamedEventFolder names is the
// one a created event's file lands in, and it says why the runtime directory was passed over.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "kernel_runtime_dir.h"
#include "platform/kernel.h"
#include "platform/kernel_named_event_posix.h"

namespace {

using EventFolderTest = RuntimeDirTest;

// One row of the table. The refusal is compared only when use is kRefused, so the other rows leave
// it at kNone.
struct FolderCase {
    const char *what;
    // Sets the environment up inside the test's scratch folder, and gives the folder the events
    // must live in.
    std::function<std::string(const std::string &scratch, const std::string &fallback)> plant;
    RuntimeDirectoryUse use;
    NamedEventFault refusal = NamedEventFault::kNone;
};

TEST_F(EventFolderTest, NamesTheFolderTheEventsLiveInAndWhyTheRuntimeOneWasPassedOver) {
    const FolderCase cases[] = {
        {"a private runtime folder",
         [](const std::string &scratch, const std::string &) { return scratch; },
         RuntimeDirectoryUse::kUsed},
        {"unset",
         [](const std::string &, const std::string &fallback) {
             unsetenv("XDG_RUNTIME_DIR");
             return fallback;
         },
         RuntimeDirectoryUse::kUnset},
        {"empty",
         [](const std::string &, const std::string &fallback) {
             // Set but empty is not the same as unset: the variable exists, so the row expects
             // kNotAbsolute rather than kUnset.
             setenv("XDG_RUNTIME_DIR", "", 1);
             return fallback;
         },
         RuntimeDirectoryUse::kNotAbsolute},
        {"relative",
         [](const std::string &, const std::string &fallback) {
             setenv("XDG_RUNTIME_DIR", "run/user", 1);
             return fallback;
         },
         RuntimeDirectoryUse::kNotAbsolute},
        {"open to others",
         [](const std::string &scratch, const std::string &fallback) {
             // This changes the scratch folder itself, which the loop makes 0700 again before the
             // next row.
             EXPECT_EQ(chmod(scratch.c_str(), 0755), 0);
             return fallback;
         },
         RuntimeDirectoryUse::kRefused, NamedEventFault::kFolderOpen},
        {"missing",
         [](const std::string &scratch, const std::string &fallback) {
             setenv("XDG_RUNTIME_DIR", (scratch + "/gone").c_str(), 1);
             return fallback;
         },
         RuntimeDirectoryUse::kRefused, NamedEventFault::kFolderUnusable},
        {"another user's",
         [](const std::string &scratch, const std::string &fallback) {
             const std::string foreign = scratch + "/foreign";
             EXPECT_EQ(mkdir(foreign.c_str(), 0700), 0);
             // Giving a folder away needs privilege (CAP_CHOWN on Linux), so without it this row
             // fails here.
             EXPECT_EQ(chown(foreign.c_str(), NobodyUid(), NobodyUid()), 0);
             setenv("XDG_RUNTIME_DIR", foreign.c_str(), 1);
             return fallback;
         },
         RuntimeDirectoryUse::kRefused, NamedEventFault::kFolderForeign},
    };
    for (const FolderCase &c : cases) {
        SCOPED_TRACE(c.what);
        setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);
        // Undoes the 0755 an earlier row may have left; the first row needs a private folder to
        // get kUsed.
        ASSERT_EQ(chmod(scratch.c_str(), 0700), 0);
        const std::string fallback = UseFallbackDirectory();
        // Set again after UseFallbackDirectory, so that each plant starts from the scratch folder
        // whatever that call left in the variable.
        setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);
        // The plant must run before the lookup, since it changes the environment and folder modes
        // the lookup judges.
        const std::string expected = c.plant(scratch, fallback);

        const NamedEventFolder folder = FindNamedEventFolder();
        EXPECT_EQ(folder.path, expected);
        EXPECT_EQ(folder.runtime, c.use);
        if (c.use == RuntimeDirectoryUse::kRefused) {
            EXPECT_EQ(folder.refusal.fault, c.refusal);
            // The refusal names the runtime directory passed over, not the fallback in
            // folder.path. Each refused row leaves the variable set, so getenv gives no null here.
            EXPECT_EQ(std::string(folder.refusal.path), getenv("XDG_RUNTIME_DIR"));
        }
        const char *runtime = getenv("XDG_RUNTIME_DIR");
        // Unset and empty both give "" here, and only folder.runtime tells them apart; the
        // relative row gives "run/user".
        EXPECT_EQ(folder.runtimeValue, runtime ? runtime : "");

        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
        ASSERT_NE(event, nullptr);
        struct stat status {};
        EXPECT_EQ(stat((expected + "/thrumlet-event-VIB_EVENT").c_str(), &status), 0)
            << "the event lives where the folder was said to be";
        CloseHandle(event);
        // Closing the handle leaves the file behind. Left in place, it could satisfy the stat of a
        // later row that expects the same folder, even if that row's event landed elsewhere.
        unlink((expected + "/thrumlet-event-VIB_EVENT").c_str());
    }
}

// Looking leaves the last join's fault for its caller.
TEST_F(EventFolderTest, LookingKeepsTheLastJoinsFault) {
    // A link in the event's place makes the open below fail with kFileLink, the fault that has to
    // survive the lookup.
    ASSERT_EQ(symlink("/dev/null", EventPath("VIB_EVENT").c_str()), 0);
    ASSERT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VIB_EVENT"), nullptr);
    ASSERT_EQ(LastNamedEventFailure().fault, NamedEventFault::kFileLink);
    // The lookup now meets a fault of its own, kFolderUnusable. As it differs from kFileLink, the
    // last check would notice if the lookup had overwritten the recorded one.
    setenv("XDG_RUNTIME_DIR", (scratch + "/gone").c_str(), 1);
    EXPECT_EQ(FindNamedEventFolder().refusal.fault, NamedEventFault::kFolderUnusable);
    EXPECT_EQ(LastNamedEventFailure().fault, NamedEventFault::kFileLink);
}

} // namespace
