#pragma once
// A fresh $XDG_RUNTIME_DIR for every test, so named events never meet the user's real ones or
// another test's. Handles passed through Track() are closed when the test ends.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "real_parts/scoped_runtime_dir.h"

class RuntimeDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    HANDLE Track(HANDLE handle);
    std::string EventPath(const std::string &name) const;

    // Points the events at the private fallback directory: no runtime directory, and
    // TMPDIR inside this test's scratch space. Returns the fallback directory's path.
    std::string UseFallbackDirectory();

    std::string scratch; // this test's directory, the runtime directory unless told otherwise

private:
    std::optional<ScopedRuntimeDir> runtimeDir;
    std::optional<std::string> savedTmpDir;
    std::vector<HANDLE> handles;
};

// The uid of "nobody", the stranger that owns planted files.
uid_t NobodyUid();
