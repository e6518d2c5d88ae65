#include "platform/kernel_named_event_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

// The file's whole content: the event's futex word, 1 while set.
struct EventRecord {
    uint32_t signalled;
};
constexpr off_t kRecordSize = sizeof(EventRecord);

constexpr off_t kHolderByte = 0; // shared by every holder
constexpr off_t kGateByte = 1;   // exclusive while one creator or opener decides

constexpr size_t kMaxNameLength = 128;
constexpr int kCreateAttempts = 8;

thread_local NamedEventFailure t_lastFailure{};

struct ScopedDescriptor {
    int value = -1;
    ~ScopedDescriptor() {
        if (value >= 0)
            close(value);
    }
    int Release() { return std::exchange(value, -1); }
};

bool IsSafeNameCharacter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
           c == L'_' || c == L'-' || c == L'.';
}

DWORD ErrorFor(int error) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

// Notes the fault (about path, or about file in the folder path) and gives -1.
int Noted(NamedEventFault fault, const std::string &path, const char *file, int error,
          const struct stat &status) {
    t_lastFailure.fault = fault;
    t_lastFailure.error = error;
    t_lastFailure.status = status;
    std::snprintf(t_lastFailure.path, sizeof t_lastFailure.path, file ? "%s/%s" : "%s",
                  path.c_str(), file);
    return -1;
}

int Noted(NamedEventFault fault, const std::string &path, const char *file, int error) {
    return Noted(fault, path, file, error, {});
}

// Relative paths in these variables are ignored, as the base directory conventions ask.
const char *AbsolutePathFromEnvironment(const char *variable) {
    const char *value = getenv(variable);
    return value && value[0] == '/' ? value : nullptr;
}

// Opens path when it is a directory of this user that nobody else may enter; else notes why not
// and gives -1 with the result code in *error.
int OpenPrivateDirectory(const std::string &path, bool followLink, DWORD *error) {
    ScopedDescriptor directory{
        open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW))};
    struct stat status {};
    if (directory.value < 0) {
        const int openError = errno;
        *error = ErrorFor(openError);
        if ((openError == ENOTDIR || openError == ELOOP) && lstat(path.c_str(), &status) == 0)
            return Noted(S_ISLNK(status.st_mode) ? NamedEventFault::kFolderLink
                                                 : NamedEventFault::kFolderNotFolder,
                         path, nullptr, openError, status);
        return Noted(NamedEventFault::kFolderUnusable, path, nullptr, openError);
    }
    *error = ERROR_ACCESS_DENIED;
    if (fstat(directory.value, &status) == -1)
        return Noted(NamedEventFault::kFolderUnusable, path, nullptr, errno);
    if (!S_ISDIR(status.st_mode))
        return Noted(NamedEventFault::kFolderNotFolder, path, nullptr, 0, status);
    if (status.st_uid != geteuid())
        return Noted(NamedEventFault::kFolderForeign, path, nullptr, 0, status);
    if ((status.st_mode & 077) != 0)
        return Noted(NamedEventFault::kFolderOpen, path, nullptr, 0, status);
    return directory.Release();
}

std::string FallbackDirectoryPath() {
    const char *base = AbsolutePathFromEnvironment("TMPDIR");
    return std::string(base ? base : "/tmp") + "/thrumlet-" + std::to_string(geteuid());
}

// The private fallback lives in a shared, world-writable place, so a link there is refused like
// a stranger's directory.
int OpenFallbackDirectory(bool create, std::string *path, DWORD *error) {
    *path = FallbackDirectoryPath();
    if (create && mkdir(path->c_str(), 0700) == -1 && errno != EEXIST) {
        *error = ErrorFor(errno);
        return Noted(NamedEventFault::kFolderUnusable, *path, nullptr, errno);
    }
    return OpenPrivateDirectory(*path, false, error);
}

// A runtime directory that is not private (or not there) is passed over as if it were unset:
// every process of the user passes it over alike, so they still meet in the fallback, and
// nothing of the event is ever left where somebody else could reach it.
int OpenEventDirectory(bool create, std::string *path, DWORD *error) {
    if (const char *runtime = AbsolutePathFromEnvironment("XDG_RUNTIME_DIR")) {
        *path = runtime;
        const int directory = OpenPrivateDirectory(*path, true, error);
        if (directory >= 0)
            return directory;
    }
    return OpenFallbackDirectory(create, path, error);
}

// What keeps a file from being the event's: checked in this order, kNone when nothing does.
NamedEventFault FaultOfFile(const struct stat &status) {
    if (S_ISLNK(status.st_mode))
        return NamedEventFault::kFileLink;
    if (!S_ISREG(status.st_mode))
        return NamedEventFault::kFileNotRegular;
    if (status.st_uid != geteuid())
        return NamedEventFault::kFileForeign;
    if (status.st_size != kRecordSize)
        return NamedEventFault::kFileWrongSize;
    return NamedEventFault::kNone;
}

// Opens the existing file without following a link or blocking on a planted FIFO, and keeps it
// only when it is a regular file of this user with exactly the record's size (its link count is
// looked at once the decision is taken, see JoinNamedEvent). Returns the descriptor, or -1 with
// the errno in *error (ENOENT when there is nothing, EACCES for a refused file).
int OpenEventFile(int directory, const std::string &directoryPath, const std::string &fileName,
                  struct stat *status, int *error) {
    ScopedDescriptor file{
        openat(directory, fileName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    const char *name = fileName.c_str();
    if (file.value < 0) {
        *error = errno;
        if (*error == ENOENT)
            return -1;
        // What stands there explains the refusal, unless it looks like the event's own file
        // (or only its size is wrong): then the error met is the reason.
        if (fstatat(directory, name, status, AT_SYMLINK_NOFOLLOW) == 0) {
            const NamedEventFault fault = FaultOfFile(*status);
            if (fault != NamedEventFault::kNone && fault != NamedEventFault::kFileWrongSize)
                return Noted(fault, directoryPath, name, *error, *status);
        }
        return Noted(NamedEventFault::kFileUnusable, directoryPath, name, *error);
    }
    *error = EACCES;
    if (fstat(file.value, status) == -1)
        return Noted(NamedEventFault::kFileUnusable, directoryPath, name, errno);
    if (const NamedEventFault fault = FaultOfFile(*status); fault != NamedEventFault::kNone)
        return Noted(fault, directoryPath, name, 0, *status);
    return file.Release();
}

// Takes or drops a lock on one byte without waiting: 0, or the errno (EAGAIN or EACCES while
// another open file holds a lock in the way).
int LockByte(int file, short type, off_t byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    while (fcntl(file, F_OFD_SETLK, &lock) == -1) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

// Takes the decision's lock, waiting for another creator or opener up to
// kNamedEventDecisionWait: 0, ETIMEDOUT, or the errno. The lock is tried again at growing
// intervals, since a waiting lock request cannot be given a time-out.
int LockDecision(int file) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + kNamedEventDecisionWait;
    for (milliseconds pause{1};; pause = std::min(pause * 2, milliseconds{16})) {
        const int error = LockByte(file, F_WRLCK, kGateByte);
        if (error != EAGAIN && error != EACCES)
            return error;
        const auto now = steady_clock::now();
        if (now >= deadline)
            return ETIMEDOUT;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(pause, deadline - now));
    }
}

// The names a creator gives the file while it makes it where no unnamed file can be made. The
// leading dot keeps them apart from every "thrumlet-event-" name.
constexpr char kTemporaryPrefix[] = ".thrumlet-new-";

bool IsTemporaryName(const char *name) {
    return std::strncmp(name, kTemporaryPrefix, sizeof kTemporaryPrefix - 1) == 0;
}

bool IsFile(const struct stat &status, const struct stat &file) {
    return status.st_dev == file.st_dev && status.st_ino == file.st_ino;
}

// Calls visit(name) for every temporary name in the directory. Nothing here allocates through
// operator new, so running out of memory never leaves a listing open.
template <typename Visit> void ForEachTemporaryName(int directory, Visit visit) {
    const int listing = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR *entries = fdopendir(listing);
    if (!entries) {
        close(listing);
        return;
    }
    while (const dirent *entry = readdir(entries))
        if (IsTemporaryName(entry->d_name))
            visit(entry->d_name);
    closedir(entries);
}

// Removes the temporary files of creators that are gone, killed before their file got the
// event's name. A creator keeps the decision's byte of its temporary file locked from just after
// making it; a creator whose file is taken in the moment before is told so by its link, and
// tries again.
void RemoveAbandonedTemporaries(int directory) {
    ForEachTemporaryName(directory, [directory](const char *name) {
        ScopedDescriptor file{
            openat(directory, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        struct stat opened {};
        struct stat named {};
        if (file.value < 0 || fstat(file.value, &opened) == -1 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != geteuid() || opened.st_nlink != 1 || opened.st_size > kRecordSize)
            return;
        if (LockByte(file.value, F_WRLCK, kGateByte) != 0)
            return; // its creator is at work
        if (fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && IsFile(named, opened))
            unlinkat(directory, name, 0);
    });
}

// A creator killed between giving its temporary file the event's name and removing the
// temporary one leaves the file with both. Under the decision's lock no creator is between the
// two, so a temporary name of the file in its directory is such a leftover: the leftovers are
// removed when they are all that keeps the file from having one name. Any other name may be a
// stranger's link to a file of this user, so then nothing is removed and the file stays refused.
// True when something was removed.
bool RemoveLeftoverNames(int directory, const struct stat &file) {
    nlink_t leftovers = 0;
    auto isLeftover = [directory, &file](const char *name) {
        struct stat named {};
        return fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && IsFile(named, file);
    };
    ForEachTemporaryName(directory, [&](const char *name) { leftovers += isLeftover(name); });
    if (leftovers == 0 || file.st_nlink - leftovers != 1)
        return false;
    ForEachTemporaryName(directory, [&](const char *name) {
        if (isLeftover(name))
            unlinkat(directory, name, 0);
    });
    return true;
}

// The file's status once the decision is taken, with a crashed creator's second name removed:
// 0 or the errno.
int StatusOfDecidedFile(int directory, int file, struct stat *status) {
    if (fstat(file, status) == -1)
        return errno;
    if (status->st_nlink > 1 && RemoveLeftoverNames(directory, *status) &&
        fstat(file, status) == -1)
        return errno;
    return 0;
}

// Makes the file with no name, sizes it and gives it the event's name, which fails if another
// creator came first: a creator killed at any moment leaves either no file or the whole one, with
// its one name. Returns 0, or the errno: EEXIST when another creator came first, EOPNOTSUPP where
// the file system or the kernel makes no unnamed file or it cannot be linked.
int CreateUnnamedEventFile(int directory, const std::string &fileName) {
    ScopedDescriptor file{openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)};
    if (file.value < 0)
        return errno == EISDIR ? EOPNOTSUPP : errno; // EISDIR: a kernel without O_TMPFILE
    if (fchmod(file.value, 0600) == -1 || ftruncate(file.value, kRecordSize) == -1)
        return errno;
    // Linking a descriptor itself (AT_EMPTY_PATH) needs a capability; its /proc link does not.
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.value);
    if (linkat(AT_FDCWD, self, directory, fileName.c_str(), AT_SYMLINK_FOLLOW) == -1)
        return errno == ENOENT ? EOPNOTSUPP : errno; // ENOENT: no /proc
    return 0;
}

// Where no unnamed file can be made, the file is made under a temporary name and linked into
// place. The decision's lock is held while the file has both names, so that nobody who finds it
// then takes its temporary name for a stranger's link or a crashed creator's (see
// RemoveLeftoverNames). Returns 0, or the errno: EEXIST when another creator came first, EAGAIN
// when a sweep took the temporary file before it was locked.
int CreateTemporaryEventFile(int directory, const std::string &fileName) {
    static std::atomic<unsigned> attempts{0};
    char temporary[64];
    std::snprintf(temporary, sizeof temporary, "%s%d-%u", kTemporaryPrefix,
                  static_cast<int>(getpid()), attempts++);
    ScopedDescriptor file{
        openat(directory, temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.value < 0)
        return errno;
    int error = LockByte(file.value, F_WRLCK, kGateByte);
    if (error == EACCES)
        error = EAGAIN; // a sweep holds it
    else if (error == 0 &&
             (fchmod(file.value, 0600) == -1 || ftruncate(file.value, kRecordSize) == -1))
        error = errno;
    else if (error == 0 && linkat(directory, temporary, directory, fileName.c_str(), 0) == -1)
        error = errno == ENOENT ? EAGAIN : errno; // ENOENT: a sweep removed it
    unlinkat(directory, temporary, 0);
    return error; // closing the file drops the lock
}

// Returns 0, or the errno: EEXIST when another creator came first, EAGAIN when it is worth
// another try.
int CreateEventFile(int directory, const std::string &fileName) {
    RemoveAbandonedTemporaries(directory);
    const int error = CreateUnnamedEventFile(directory, fileName);
    return error == EOPNOTSUPP ? CreateTemporaryEventFile(directory, fileName) : error;
}

using FileKey = std::pair<dev_t, ino_t>;

struct JoinedEvents {
    // Joins run one at a time so that every handle of this process to one event shares one
    // mapping (and the decision below is never taken twice at once here).
    std::mutex mutex;
    std::map<FileKey, std::weak_ptr<NamedEventFile>> files;
};

JoinedEvents &Joined() {
    static JoinedEvents *joined = new JoinedEvents; // never destroyed: workers may outlive main
    return *joined;
}

std::shared_ptr<NamedEventFile> Refuse(DWORD *result, DWORD error) {
    *result = error;
    return nullptr;
}

} // namespace

bool NamedEventFileName(const wchar_t *name, std::string *fileName) {
    std::string narrow;
    for (const wchar_t *c = name; *c; ++c) {
        if (!IsSafeNameCharacter(*c) || narrow.size() == kMaxNameLength)
            return false;
        narrow.push_back(static_cast<char>(*c));
    }
    if (narrow.empty() || narrow.find("..") != std::string::npos)
        return false;
    *fileName = "thrumlet-event-" + narrow;
    return true;
}

NamedEventFile::~NamedEventFile() {
    if (word)
        munmap(word, kRecordSize);
    if (descriptor >= 0)
        close(descriptor); // drops this holder's locks
}

std::shared_ptr<NamedEventFile> JoinNamedEvent(const wchar_t *name, bool create, bool initialState,
                                               DWORD *result) {
    std::string fileName;
    if (!name || !NamedEventFileName(name, &fileName))
        return Refuse(result, ERROR_INVALID_PARAMETER);

    JoinedEvents &joined = Joined();
    std::lock_guard guard(joined.mutex);

    DWORD directoryError = ERROR_ACCESS_DENIED;
    std::string directoryPath;
    ScopedDescriptor directory{OpenEventDirectory(create, &directoryPath, &directoryError)};
    if (directory.value < 0)
        return Refuse(result, directoryError);

    ScopedDescriptor file;
    struct stat status {};
    for (int attempt = 0; file.value < 0; ++attempt) {
        int error = 0;
        file.value = OpenEventFile(directory.value, directoryPath, fileName, &status, &error);
        if (file.value >= 0)
            break;
        if (error != ENOENT || !create || attempt == kCreateAttempts)
            return Refuse(result, ErrorFor(error));
        error = CreateEventFile(directory.value, fileName);
        if (error != 0 && error != EEXIST && error != EAGAIN) {
            Noted(NamedEventFault::kFileUnusable, directoryPath, fileName.c_str(), error);
            return Refuse(result, ErrorFor(error));
        }
    }

    const FileKey key{status.st_dev, status.st_ino};
    auto found = joined.files.find(key);
    if (found != joined.files.end()) {
        if (auto shared = found->second.lock()) {
            *result = create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
            return shared;
        }
    }

    const char *fileNameText = fileName.c_str();
    if (int error = LockDecision(file.value); error != 0) {
        Noted(error == ETIMEDOUT ? NamedEventFault::kFileUndecided : NamedEventFault::kFileUnusable,
              directoryPath, fileNameText, error);
        return Refuse(result, error == ETIMEDOUT ? ERROR_TIMEOUT : ERROR_ACCESS_DENIED);
    }
    // Only now is a working creator's temporary name surely gone. Another second name is
    // refused: it may be a link a stranger made in a shared directory to another file of this
    // user's, which joining would overwrite.
    if (int error = StatusOfDecidedFile(directory.value, file.value, &status); error != 0) {
        Noted(NamedEventFault::kFileUnusable, directoryPath, fileNameText, error);
        return Refuse(result, ERROR_ACCESS_DENIED);
    }
    if (status.st_nlink != 1) {
        Noted(NamedEventFault::kFileLinks, directoryPath, fileNameText, 0, status);
        return Refuse(result, ERROR_ACCESS_DENIED);
    }
    int holderLock = LockByte(file.value, F_WRLCK, kHolderByte);
    const bool alone = holderLock == 0;
    if (!alone && holderLock != EAGAIN && holderLock != EACCES) {
        Noted(NamedEventFault::kFileUnusable, directoryPath, fileNameText, holderLock);
        return Refuse(result, ERROR_ACCESS_DENIED);
    }
    if (alone && !create)
        return Refuse(result, ERROR_FILE_NOT_FOUND); // closing the file drops both locks

    // Made before the mapping, which it then owns at once: a mapping left behind would keep the
    // file open, and with it the locks, after the descriptor is closed.
    auto event = std::make_shared<NamedEventFile>();
    void *mapping = mmap(nullptr, kRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, file.value, 0);
    if (mapping == MAP_FAILED)
        return Refuse(result, ERROR_NOT_ENOUGH_MEMORY);
    event->word = static_cast<uint32_t *>(mapping);
    event->descriptor = file.Release();

    // Nobody holds the event, so whatever the word says was left by holders that are gone.
    if (alone)
        std::atomic_ref<uint32_t>(*event->word)
            .store(initialState ? 1 : 0, std::memory_order_release);
    // Become a holder: the exclusive lock turns shared, or a shared one joins the others'.
    if (int error = LockByte(event->descriptor, F_RDLCK, kHolderByte); error != 0) {
        Noted(NamedEventFault::kFileUnusable, directoryPath, fileNameText, error);
        return Refuse(result, ERROR_ACCESS_DENIED);
    }
    LockByte(event->descriptor, F_UNLCK, kGateByte);

    std::erase_if(joined.files, [](const auto &entry) { return entry.second.expired(); });
    joined.files[key] = event;
    *result = create && !alone ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    return event;
}

const NamedEventFailure &LastNamedEventFailure() {
    return t_lastFailure;
}

NamedEventFolder FindNamedEventFolder() {
    NamedEventFolder folder;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime)
        folder.runtimeValue = runtime;
    if (!runtime) {
        folder.runtime = RuntimeDirectoryUse::kUnset;
    } else if (!AbsolutePathFromEnvironment("XDG_RUNTIME_DIR")) {
        folder.runtime = RuntimeDirectoryUse::kNotAbsolute;
    } else {
        // The same check a join makes, with the last join's fault kept for its caller.
        const NamedEventFailure lastJoin = t_lastFailure;
        DWORD error = ERROR_SUCCESS;
        ScopedDescriptor directory{OpenPrivateDirectory(runtime, true, &error)};
        folder.refusal = t_lastFailure;
        t_lastFailure = lastJoin;
        if (directory.value >= 0) {
            folder.runtime = RuntimeDirectoryUse::kUsed;
            folder.path = runtime;
            return folder;
        }
        folder.runtime = RuntimeDirectoryUse::kRefused;
    }
    folder.path = FallbackDirectoryPath();
    return folder;
}
