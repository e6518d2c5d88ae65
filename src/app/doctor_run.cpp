/*
 * Finds out whether a run is active and whether it records the output that is the default now.
 * CheckRun drives it: it reports the request folder, probes the named event, looks through /proc
 * for the processes holding the event's file, and matches their ids with the sound server's
 * recording streams. Each step narrows the next: without an active run the search ends after the
 * probe, and without a server connection it ends at the process ids. A holder of 0 stands for a
 * run whose process could not be found.
 */
#include "doctor_run.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "doctor_report.h"
#include "named_event_fault.h"
#include "platform/coreaudio_pulse_connection.h"
#include "platform/kernel.h"
#include "platform/kernel_named_event_posix.h"
#include "shown_name.h"

namespace {

// Used twice, to open the event and to derive its file's name, so the probe and the search for
// holders concern the same event.
constexpr wchar_t kEventName[] = L"VIB_EVENT";
constexpr char kMends[] = ": press Stop, then Start";

// Why $XDG_RUNTIME_DIR was not the folder, empty when it was.
std::string PassedOver(const NamedEventFolder &folder) {
    switch (folder.runtime) {
    case RuntimeDirectoryUse::kUsed:
        return "";
    case RuntimeDirectoryUse::kUnset:
        return ", as $XDG_RUNTIME_DIR is unset";
    case RuntimeDirectoryUse::kNotAbsolute:
        return ", as $XDG_RUNTIME_DIR is not an absolute path";
    case RuntimeDirectoryUse::kRefused:
        return ", as $XDG_RUNTIME_DIR was passed over: " + NamedEventFaultClause(folder.refusal);
    }
    // Reached only by a value outside the enumerators. With no default in the switch, a compiler
    // can warn when a new enumerator is not handled.
    return "";
}

DoctorFinding FolderFinding(const NamedEventFolder &folder) {
    std::string text =
        "run: requests go through the folder " + ShownName(folder.path) + PassedOver(folder);
    struct stat status {};
    // lstat looks at the path itself, so a symbolic link whose target is gone still counts as
    // being there. Errors other than a missing path add nothing to the text.
    if (lstat(folder.path.c_str(), &status) != 0 && errno == ENOENT)
        text += " (not there yet: a run makes it)";
    return {false, text};
}

// The processes other than this one that have the event's file open: the runs, and a request
// being sent at this moment.
std::vector<long> EventHolders(const std::string &eventPath) {
    std::vector<long> holders;
    struct stat event {};
    if (stat(eventPath.c_str(), &event) != 0)
        return holders;
    DIR *processes = opendir("/proc");
    if (!processes)
        return holders;
    const long self = long(getpid());
    while (const dirent *process = readdir(processes)) {
        char *end = nullptr;
        const long id = std::strtol(process->d_name, &end, 10);
        // Keeps only names that are numbers throughout: "1234" passes, while "self" and "meminfo"
        // stop strtol early. It also ensures that 0 is never a holder, which leaves that value
        // free to mean "unknown".
        if (*end != '\0' || id <= 0 || id == self)
            continue;
        const std::string fds = std::string("/proc/") + process->d_name + "/fd";
        DIR *descriptors = opendir(fds.c_str());
        // Happens for processes of other users, whose descriptors may not be listed, and for those
        // that ended since the folder was read. They are left out without an error.
        if (!descriptors)
            continue;
        while (const dirent *descriptor = readdir(descriptors)) {
            struct stat file {};
            // Skips "." and "..". stat follows the descriptor's link to the open file, and device
            // and inode together identify it whatever path it was opened by.
            if (descriptor->d_name[0] != '.' &&
                stat((fds + "/" + descriptor->d_name).c_str(), &file) == 0 &&
                file.st_dev == event.st_dev && file.st_ino == event.st_ino) {
                holders.push_back(id);
                // One match is enough; going on would list a process twice if it has the file open
                // twice.
                break;
            }
        }
        closedir(descriptors);
    }
    closedir(processes);
    // The order of /proc entries is not promised, so sorting keeps the report steady.
    std::sort(holders.begin(), holders.end());
    return holders;
}

// Whether a run holds the event now, found as thrumlet-rumble finds it.
DoctorFinding ActiveFinding(bool &active) {
    active = false;
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, kEventName);
    if (event) {
        // The handle was just a probe: it is closed without signalling, so the run gets no
        // request.
        CloseHandle(event);
        active = true;
        return {false, ""};
    }
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
        return {false, "run: none is active, so thrumlet-rumble has nobody to reach; start "
                       "Thrumlet and press Start"};
    case ERROR_NOT_ENOUGH_MEMORY:
        return {true, "run: out of memory while looking for one"};
    default:
        return {true, "run: the event cannot be opened: " +
                          NamedEventFaultClause(LastNamedEventFailure()) +
                          "; no run can use it until it is removed"};
    }
}

// The streams of the run in process holder, or, when the holders are unknown (another user's
// processes are not listed), those the backend names as its own, other than this process's.
bool IsRunStream(const RecordingStream &stream, long holder) {
    if (holder == 0)
        return stream.application == kPulseClientName && stream.processId != long(getpid());
    // Streams without a process id carry 0 and can't match here, since a known holder is above 0.
    return stream.processId == holder;
}

// What the server records for one run, held up against its default output now.
DoctorFinding StreamFinding(long holder, const RecordingStreams &found,
                            const std::string &defaultOutput) {
    const std::string who =
        holder == 0 ? std::string("a process") : ProcessesText(std::vector<long>{holder});
    // Must come before the search: an unanswered question may leave a partial list, and a stream
    // absent from it would wrongly read as lost.
    if (!found.answered)
        return {false, "run: active in " + who + "; the sound server did not say what it records"};
    const RecordingStream *recording = nullptr;
    // Takes the first stream of the run, but lets a later one replace it if that one monitors the
    // default output. With streams on A and then B, and B the default, B is chosen, so a run that
    // records the default at all is not reported as being elsewhere.
    for (const RecordingStream &stream : found.streams)
        if (IsRunStream(stream, holder) && (!recording || stream.monitoredOutput == defaultOutput))
            recording = &stream;
    if (!recording)
        return {true, "run: active in " + who +
                          ", but the sound server has no recording stream of it (the server "
                          "restarted, or the device went), so no sound reaches it" +
                          kMends};
    if (recording->monitoredOutput != defaultOutput) {
        // A source that is no output's monitor, such as a microphone, has no output to name, so
        // the source's own name is shown.
        const std::string &recorded =
            recording->monitoredOutput.empty() ? recording->source : recording->monitoredOutput;
        return {true, "run: active in " + who + ", recording " + ShownName(recorded) +
                          ", but the default output is now " +
                          (defaultOutput.empty() ? std::string("none") : ShownName(defaultOutput)) +
                          kMends};
    }
    return {false, "run: active in " + who + ", recording " + ShownName(defaultOutput) +
                       ", the default output"};
}

} // namespace

DoctorFindings CheckRun(DoctorServer *server, DoctorDeadline deadline) {
    const NamedEventFolder folder = FindNamedEventFolder();
    DoctorFindings findings{FolderFinding(folder)};
    bool active = false;
    DoctorFinding found = ActiveFinding(active);
    if (!active) {
        findings.push_back(found);
        return findings;
    }
    std::string fileName;
    std::vector<long> holders;
    // When no file name can be formed, holders stays empty and the run is reported without its
    // process.
    if (NamedEventFileName(kEventName, &fileName))
        holders = EventHolders(folder.path + "/" + fileName);
    if (!server) {
        findings.push_back(
            {false, "run: active in " + (holders.empty() ? "a process" : ProcessesText(holders))});
        return findings;
    }
    // Streams and default output are read once, before the loop, so all holders are judged against
    // the same answers and share one deadline.
    const RecordingStreams streams = ReadRecordingStreams(server, deadline);
    const std::string defaultOutput = ReadDefaultOutput(server, deadline);
    // An active event with no visible holder still deserves a line; 0 makes IsRunStream go by the
    // client's name instead of the process.
    if (holders.empty())
        holders.push_back(0);
    for (long holder : holders)
        findings.push_back(StreamFinding(holder, streams, defaultOutput));
    return findings;
}
