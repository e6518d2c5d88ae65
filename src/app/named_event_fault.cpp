#include "named_event_fault.h"

#include <sys/stat.h>

#include <cstring>

#include "shown_name.h"

namespace {

const char *KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

std::string Octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

} // namespace

std::string NamedEventFaultClause(const NamedEventFailure &failure) {
    const bool aboutFolder = failure.fault >= NamedEventFault::kFolderUnusable &&
                             failure.fault <= NamedEventFault::kFolderOpen;
    return (aboutFolder ? "the folder " : "") + ShownName(failure.path) + " " +
           NamedEventFaultText(failure);
}

std::string NamedEventFaultText(const NamedEventFailure &failure) {
    const struct stat &status = failure.status;
    switch (failure.fault) {
    case NamedEventFault::kFolderUnusable:
    case NamedEventFault::kFileUnusable:
        return std::string("cannot be used: ") + std::strerror(failure.error);
    case NamedEventFault::kFolderLink:
    case NamedEventFault::kFileLink:
        return std::string("is a symbolic link, which is not followed");
    case NamedEventFault::kFolderNotFolder:
        return std::string("is not a folder");
    case NamedEventFault::kFolderForeign:
    case NamedEventFault::kFileForeign:
        return std::string("belongs to another user (uid ") + std::to_string(status.st_uid) + ")";
    case NamedEventFault::kFolderOpen:
        return std::string("is open to other users (mode ") + Octal(status.st_mode & 07777) +
               "); it must be yours alone";
    case NamedEventFault::kFileNotRegular:
        return std::string("is ") + KindOf(status.st_mode) + ", not the event's file";
    case NamedEventFault::kFileWrongSize:
        return std::string("is ") + std::to_string(status.st_size) +
               " bytes long, not the event's 4";
    case NamedEventFault::kFileLinks:
        return std::string("has ") + std::to_string(status.st_nlink) +
               " names (hard links), where the event's file has one";
    case NamedEventFault::kFileUndecided:
        return std::string("was kept locked by another process for over ") +
               std::to_string(kNamedEventDecisionWait.count()) + " ms";
    case NamedEventFault::kNone:
        break;
    }
    return "";
}
