#pragma once
// XDG_RUNTIME_DIR pointed at a fresh private directory for the life of the object, so that the
// named events a test creates ("VIB_EVENT") never meet the user's real ones, a running Thrumlet's
// or another test's. The previous value is restored and the directory removed on destruction.

#include <optional>
#include <string>

class ScopedRuntimeDir {
public:
    // The directory is made under /tmp as <prefix>-XXXXXX.
    explicit ScopedRuntimeDir(const std::string &prefix = "thrumlet-run");
    ~ScopedRuntimeDir();
    ScopedRuntimeDir(const ScopedRuntimeDir &) = delete;
    ScopedRuntimeDir &operator=(const ScopedRuntimeDir &) = delete;

    // Empty when the directory could not be made.
    const std::string &Path() const { return dir_; }
    // Where the named event of that name lives while this directory is the runtime directory.
    std::string EventPath(const std::string &name) const;

private:
    std::string dir_;
    std::optional<std::string> previous_;
};
