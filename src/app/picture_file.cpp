#include "picture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string FolderOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new hidden file beside the target, readable as any new file of the user's would be.
int MakeNamedTemporary(PictureTarget &target, std::string &error) {
    std::string pattern = target.folder + "/." + BaseOf(target.path) + ".XXXXXX";
    const int descriptor = mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0) {
        error = std::strerror(errno);
        return -1;
    }
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    target.temporary = pattern;
    return descriptor;
}

bool WriteAll(int descriptor, const std::string &bytes, std::string &error) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = std::strerror(written < 0 ? errno : ENOSPC);
            return false;
        }
        done += size_t(written);
    }
    if (fsync(descriptor) != 0 && errno != EINVAL) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

// Gives the unnamed file a hidden name, through the link /proc keeps to it.
bool NameUnnamed(PictureTarget &target) {
    const std::string link = "/proc/self/fd/" + std::to_string(target.descriptor);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target.folder + "/." + BaseOf(target.path) + "." +
                           std::to_string(getpid()) + "." + std::to_string(attempt);
        if (linkat(AT_FDCWD, link.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            target.temporary = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace

bool OpenPictureTarget(const std::string &path, PictureTarget &target, std::string &error) {
    target = PictureTarget{};
    target.path = path;
    struct stat status;
    // A link to a file is written through, so that the link stays and its file gets the picture.
    if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        if (char *resolved = realpath(path.c_str(), nullptr)) {
            target.path = resolved;
            std::free(resolved);
        }
    }
    target.folder = FolderOf(target.path);
    const bool exists = stat(target.path.c_str(), &status) == 0;
    if (path.empty() || path.back() == '/' || (exists && S_ISDIR(status.st_mode))) {
        error = "is a directory, not a picture file";
        return false;
    }
    // A device or a pipe of that name is never replaced by a file.
    if (exists && !S_ISREG(status.st_mode)) {
        error = "is not a regular file";
        return false;
    }
    if (stat(target.folder.c_str(), &status) != 0) {
        error = "no such folder";
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        error = std::string("its folder is not a directory");
        return false;
    }
    target.descriptor = open(target.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (target.descriptor >= 0)
        return true;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        error = std::strerror(errno);
        return false;
    }
    target.descriptor = MakeNamedTemporary(target, error);
    return target.descriptor >= 0;
}

bool CommitPicture(PictureTarget &target, const std::string &bytes, std::string &error) {
    if (!WriteAll(target.descriptor, bytes, error)) {
        AbandonPicture(target);
        return false;
    }
    if (target.temporary.empty() && !NameUnnamed(target)) {
        // No /proc to name it through: write it again under a hidden name.
        close(target.descriptor);
        target.descriptor = MakeNamedTemporary(target, error);
        if (target.descriptor < 0 || !WriteAll(target.descriptor, bytes, error)) {
            AbandonPicture(target);
            return false;
        }
    }
    if (rename(target.temporary.c_str(), target.path.c_str()) != 0) {
        error = std::strerror(errno);
        AbandonPicture(target);
        return false;
    }
    target.temporary.clear();
    close(target.descriptor);
    target.descriptor = -1;
    return true;
}

void AbandonPicture(PictureTarget &target) {
    if (!target.temporary.empty())
        unlink(target.temporary.c_str());
    target.temporary.clear();
    if (target.descriptor >= 0)
        close(target.descriptor);
    target.descriptor = -1;
}
