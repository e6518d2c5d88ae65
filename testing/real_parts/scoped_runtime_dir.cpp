/*
 * Swaps XDG_RUNTIME_DIR for a fresh directory and later puts the old value back. The variable
 * belongs to the whole process, so nested objects must end in reverse order.
 */
#include "real_parts/scoped_runtime_dir.h"

#include <stdlib.h>

#include <filesystem>

ScopedRuntimeDir::ScopedRuntimeDir(const std::string &prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp writes the final name into pattern itself.
    if (mkdtemp(pattern.data()))
        dir_ = pattern;
    if (const char *old = getenv("XDG_RUNTIME_DIR"))
        previous_ = old;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
}

ScopedRuntimeDir::~ScopedRuntimeDir() {
    // Without a value the variable was unset before, which differs from set but empty.
    if (previous_)
        setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::string ScopedRuntimeDir::EventPath(const std::string &name) const {
    return dir_ + "/thrumlet-event-" + name;
}
