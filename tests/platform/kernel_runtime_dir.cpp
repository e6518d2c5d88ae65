/*
 * Gives each test a runtime directory of its own and puts the environment back afterwards. SetUp
 * saves TMPDIR before a test can change it, and TearDown closes the tracked handles before the
 * directory object goes.
 */
#include "kernel_runtime_dir.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies the value, because later setenv calls may invalidate getenv's pointer. No value means
// unset, which differs from empty.
std::optional<std::string> Variable(const char *name) {
    const char *value = getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char *name, const std::optional<std::string> &value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

} // namespace

void RuntimeDirTest::SetUp() {
    savedTmpDir = Variable("TMPDIR");
    runtimeDir.emplace("thrumlet-kernel-test");
    scratch = runtimeDir->Path();
    // An empty scratch would turn paths such as scratch + "/tmp" into paths at the root.
    ASSERT_FALSE(scratch.empty());
}

void RuntimeDirTest::TearDown() {
    for (HANDLE handle : handles)
        CloseHandle(handle);
    Restore("TMPDIR", savedTmpDir);
    runtimeDir.reset(); // restores XDG_RUNTIME_DIR, also after UseFallbackDirectory
}

HANDLE RuntimeDirTest::Track(HANDLE handle) {
    // Null is passed through unrecorded, so callers can still test for failure.
    if (handle)
        handles.push_back(handle);
    return handle;
}

std::string RuntimeDirTest::EventPath(const std::string &name) const {
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    return std::string(runtime ? runtime : "") + "/thrumlet-event-" + name;
}

std::string RuntimeDirTest::UseFallbackDirectory() {
    unsetenv("XDG_RUNTIME_DIR");
    std::string tmp = scratch + "/tmp";
    mkdir(tmp.c_str(), 01777);
    setenv("TMPDIR", tmp.c_str(), 1);
    return tmp + "/thrumlet-" + std::to_string(geteuid());
}

uid_t NobodyUid() {
    const passwd *nobody = getpwnam("nobody");
    return nobody ? nobody->pw_uid : 65534;
}
