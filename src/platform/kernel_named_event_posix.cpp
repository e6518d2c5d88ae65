#include "platform/kernel_named_event_posix.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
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

bool FileNameFor(const wchar_t *name, std::string *fileName) {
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

// Relative paths in these variables are ignored, as the base directory conventions ask.
const char *AbsolutePathFromEnvironment(const char *variable) {
    const char *value = getenv(variable);
    return value && value[0] == '/' ? value : nullptr;
}

// The private fallback lives in a shared, world-writable place, so it is used only when it is
// a real directory of this user that nobody else can enter.
int OpenFallbackDirectory(bool create, DWORD *error) {
    const char *base = AbsolutePathFromEnvironment("TMPDIR");
    std::string path = std::string(base ? base : "/tmp") + "/thrumlet-" + std::to_string(geteuid());
    if (create && mkdir(path.c_str(), 0700) == -1 && errno != EEXIST) {
        *error = ErrorFor(errno);
        return -1;
    }
    ScopedDescriptor directory{open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (directory.value < 0) {
        *error = ErrorFor(errno); // a link here is refused like a stranger's directory
        return -1;
    }
    struct stat status {};
    if (fstat(directory.value, &status) == -1 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    return directory.Release();
}

int OpenEventDirectory(bool create, DWORD *error) {
    const char *runtime = AbsolutePathFromEnvironment("XDG_RUNTIME_DIR");
    if (!runtime)
        return OpenFallbackDirectory(create, error);
    int directory = open(runtime, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        *error = ErrorFor(errno);
    return directory;
}

// Opens the existing file without following a link or blocking on a planted FIFO, and keeps it
// only when it is a regular file of this user with exactly the record's size. Returns the
// descriptor, or -1 with the errno in *error.
int OpenEventFile(int directory, const std::string &fileName, struct stat *status, int *error) {
    ScopedDescriptor file{
        openat(directory, fileName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.value < 0) {
        *error = errno;
        return -1;
    }
    if (fstat(file.value, status) == -1 || !S_ISREG(status->st_mode) ||
        status->st_uid != geteuid() || status->st_size != kRecordSize) {
        *error = EACCES;
        return -1;
    }
    return file.Release();
}

// Makes the file under a temporary name and links it into place, so nobody ever finds it empty
// or with loose permissions. Returns 0, or the errno (EEXIST when another creator came first).
int CreateEventFile(int directory, const std::string &fileName) {
    static std::atomic<unsigned> attempts{0};
    // The leading dot keeps temporary names apart from every "thrumlet-event-" name.
    std::string temporary =
        ".thrumlet-new-" + std::to_string(getpid()) + "-" + std::to_string(attempts++);
    ScopedDescriptor file{openat(directory, temporary.c_str(),
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.value < 0)
        return errno;
    int error = 0;
    if (fchmod(file.value, 0600) == -1 || ftruncate(file.value, kRecordSize) == -1 ||
        linkat(directory, temporary.c_str(), directory, fileName.c_str(), 0) == -1)
        error = errno;
    unlinkat(directory, temporary.c_str(), 0);
    return error;
}

int LockByte(int file, short type, off_t byte, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    while (fcntl(file, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == -1) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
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

NamedEventFile::~NamedEventFile() {
    if (word)
        munmap(word, kRecordSize);
    if (descriptor >= 0)
        close(descriptor); // drops this holder's locks
}

std::shared_ptr<NamedEventFile> JoinNamedEvent(const wchar_t *name, bool create, bool initialState,
                                               DWORD *result) {
    std::string fileName;
    if (!name || !FileNameFor(name, &fileName))
        return Refuse(result, ERROR_INVALID_PARAMETER);

    JoinedEvents &joined = Joined();
    std::lock_guard guard(joined.mutex);

    DWORD directoryError = ERROR_ACCESS_DENIED;
    ScopedDescriptor directory{OpenEventDirectory(create, &directoryError)};
    if (directory.value < 0)
        return Refuse(result, directoryError);

    ScopedDescriptor file;
    struct stat status {};
    for (int attempt = 0; file.value < 0; ++attempt) {
        int error = 0;
        file.value = OpenEventFile(directory.value, fileName, &status, &error);
        if (file.value >= 0)
            break;
        if (error != ENOENT || !create || attempt == kCreateAttempts)
            return Refuse(result, ErrorFor(error));
        error = CreateEventFile(directory.value, fileName);
        if (error != 0 && error != EEXIST)
            return Refuse(result, ErrorFor(error));
    }

    const FileKey key{status.st_dev, status.st_ino};
    auto found = joined.files.find(key);
    if (found != joined.files.end()) {
        if (auto shared = found->second.lock()) {
            *result = create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
            return shared;
        }
    }

    if (LockByte(file.value, F_WRLCK, kGateByte, true) != 0)
        return Refuse(result, ERROR_ACCESS_DENIED);
    int holderLock = LockByte(file.value, F_WRLCK, kHolderByte, false);
    const bool alone = holderLock == 0;
    if (!alone && holderLock != EAGAIN && holderLock != EACCES)
        return Refuse(result, ERROR_ACCESS_DENIED);
    if (alone && !create)
        return Refuse(result, ERROR_FILE_NOT_FOUND); // closing the file drops both locks

    void *mapping = mmap(nullptr, kRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, file.value, 0);
    if (mapping == MAP_FAILED)
        return Refuse(result, ERROR_NOT_ENOUGH_MEMORY);
    auto event = std::make_shared<NamedEventFile>();
    event->word = static_cast<uint32_t *>(mapping);
    event->descriptor = file.Release();

    // Nobody holds the event, so whatever the word says was left by holders that are gone.
    if (alone)
        std::atomic_ref<uint32_t>(*event->word)
            .store(initialState ? 1 : 0, std::memory_order_release);
    // Become a holder: the exclusive lock turns shared, or a shared one joins the others'.
    if (LockByte(event->descriptor, F_RDLCK, kHolderByte, false) != 0)
        return Refuse(result, ERROR_ACCESS_DENIED);
    LockByte(event->descriptor, F_UNLCK, kGateByte, false);

    std::erase_if(joined.files, [](const auto &entry) { return entry.second.expired(); });
    joined.files[key] = event;
    *result = create && !alone ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    return event;
}
