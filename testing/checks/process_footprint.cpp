/*
 * Counts threads and descriptors as entries in the process's own /proc directories, so a leak
 * shows as a higher number than the baseline.
 */
#include "checks/process_footprint.h"

#include <dirent.h>

#include <thread>

#include "platform/xinput.h"

namespace {

size_t CountEntries(const char *directory) {
    // Stays 0 when the directory cannot be opened; names starting with a dot are skipped, which
    // drops "." and "..".
    size_t count = 0;
    if (DIR *listing = opendir(directory)) {
        while (const dirent *entry = readdir(listing))
            count += entry->d_name[0] != '.';
        closedir(listing);
    }
    return count;
}

} // namespace

ProcessFootprint CurrentFootprint() {
    // The listing's own descriptor is not counted.
    return {CountEntries("/proc/self/task"), CountEntries("/proc/self/fd") - 1};
}

ProcessFootprint BaselineFootprint() {
    XINPUT_STATE state;
    // The result does not matter: an empty slot sets the service up just as well.
    XInputGetState(0, &state);
    std::thread([] {}).join();
    return CurrentFootprint();
}

void PrintTo(const ProcessFootprint &footprint, std::ostream *out) {
    *out << footprint.threads << " threads, " << footprint.descriptors << " descriptors";
}
