/*
 * Gives tests of whole runs their bounded waits, their checks and their signals. StopWithin and
 * WaitFor keep a hang from blocking a test unnoticed, and PulsesNeverOverlap walks a pad's
 * recorded commands in order. The footprint functions count threads and descriptors under /proc,
 * so that counts from before and after a run can be compared.
 */
#include "support/run_session.h"

#include <dirent.h>

#include <algorithm>
#include <future>
#include <thread>

#include "platform/xinput.h"
#include "run/run_state.h"

void StopWithin(const std::function<void()> &stop, std::chrono::milliseconds bound) {
    // The async policy forces a thread of its own. A deferred call would not start until get, and
    // the bound would measure nothing.
    std::future<void> stopped = std::async(std::launch::async, stop);
    if (stopped.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << "the stop did not return within " << bound.count() << " ms";
        // Cleared before the event is set, so that whoever the event wakes already finds the run
        // over.
        g_runState.running = 0;
        SetEvent(g_runState.vibEvent.load());
    }
    // Waits for stop to end even after a failure, and passes on an exception it threw.
    stopped.get();
}

// The condition runs on the calling thread, and at least once even with a zero bound.
bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

size_t CountOn(const std::vector<VirtualPad::Rumble> &rumbles) {
    return std::count_if(rumbles.begin(), rumbles.end(), IsOn);
}

::testing::AssertionResult PulsesNeverOverlap(const std::vector<VirtualPad::Rumble> &rumbles) {
    // Whether the last command was on. On, off, on passes; on, on fails at command 1; repeated
    // offs and a final on are accepted.
    bool on = false;
    for (size_t i = 0; i < rumbles.size(); ++i) {
        if (!IsOn(rumbles[i]) && !IsOff(rumbles[i]))
            return ::testing::AssertionFailure()
                   << "command " << i << " is " << rumbles[i].low << "/" << rumbles[i].high;
        if (IsOn(rumbles[i]) && on)
            return ::testing::AssertionFailure()
                   << "command " << i << " starts a pulse while another one is on";
        on = IsOn(rumbles[i]);
    }
    return ::testing::AssertionSuccess();
}

namespace {

// A directory that cannot be opened counts as empty. Names with a leading dot are skipped, which
// leaves out "." and "..".
size_t CountEntries(const char *directory) {
    size_t count = 0;
    if (DIR *listing = opendir(directory)) {
        while (const dirent *entry = readdir(listing))
            count += entry->d_name[0] != '.';
        closedir(listing);
    }
    return count;
}

} // namespace

// With descriptors 0, 1 and 2 open, the listing shows four entries and the result is 3.
ProcessFootprint CurrentFootprint() {
    // The listing's own descriptor is not counted.
    return {CountEntries("/proc/self/task"), CountEntries("/proc/self/fd") - 1};
}

ProcessFootprint BaselineFootprint() {
    // The state is thrown away; the call is made for what it sets up.
    XINPUT_STATE state;
    XInputGetState(0, &state);
    std::thread([] {}).join();
    return CurrentFootprint();
}

void PrintTo(const ProcessFootprint &footprint, std::ostream *out) {
    *out << footprint.threads << " threads, " << footprint.descriptors << " descriptors";
}

std::vector<float> Level(size_t frames, unsigned channels, float value) {
    return std::vector<float>(frames * channels, value);
}

std::vector<float> OneJump(unsigned channels) {
    static constexpr float kSwing[] = {+1.0f, -1.0f, -1.0f, +1.0f, -1.0f, -1.0f, +1.0f};
    std::vector<float> samples;
    // Each value is repeated for every channel, so two channels give 7 frames in 14 samples.
    for (float value : kSwing)
        samples.insert(samples.end(), channels, value);
    return samples;
}

// Both signals need the same channel count, or the frames of the second are misread. first is
// taken by value, so a temporary's buffer can be reused.
std::vector<float> Then(std::vector<float> first, const std::vector<float> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}
