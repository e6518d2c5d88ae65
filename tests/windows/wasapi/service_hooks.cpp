/*
 * Stands in for XInput and Sleep across the test program, keeping what each call leaves behind in
 * one mutex-guarded set of tables. Threads under test write through the hooks, while the test
 * reads or arms the tables through the plain functions, mostly by thread id. Slot 0 alone answers
 * as a connected gamepad.
 */
#include "service_hooks.h"

#include <xinput.h>

#include <map>
#include <mutex>

namespace {

std::mutex lock;
std::vector<PadCommand> padCommands;
std::map<DWORD, long> sleeps;
std::map<DWORD, std::function<void()>> sleepActions;
// Pointers, not copies: a watched flag must outlive every later sleep of its thread.
std::map<DWORD, const std::atomic<LONG> *> watchedFlags;
std::map<DWORD, long> sleepsAfterClearing;

bool HasPad(DWORD slot) {
    return slot == 0;
}

} // namespace

std::vector<PadCommand> PadCommands() {
    std::lock_guard<std::mutex> hold(lock);
    return padCommands;
}

void ForgetPadCommands() {
    std::lock_guard<std::mutex> hold(lock);
    padCommands.clear();
}

long SleepsBegunBy(DWORD threadId) {
    std::lock_guard<std::mutex> hold(lock);
    auto found = sleeps.find(threadId);
    return found == sleeps.end() ? 0 : found->second;
}

void WatchFlagInSleepsOf(DWORD threadId, const std::atomic<LONG> &flag) {
    std::lock_guard<std::mutex> hold(lock);
    watchedFlags[threadId] = &flag;
    sleepsAfterClearing[threadId] = 0;
}

long SleepsBegunAfterClearing(DWORD threadId) {
    std::lock_guard<std::mutex> hold(lock);
    auto found = sleepsAfterClearing.find(threadId);
    return found == sleepsAfterClearing.end() ? 0 : found->second;
}

void RunInNextSleepOf(DWORD threadId, std::function<void()> action) {
    std::lock_guard<std::mutex> hold(lock);
    sleepActions[threadId] = std::move(action);
}

extern "C" {

DWORD WINAPI XInputGetState(DWORD slot, XINPUT_STATE *state) {
    if (!HasPad(slot))
        return ERROR_DEVICE_NOT_CONNECTED;
    *state = XINPUT_STATE{};
    return ERROR_SUCCESS;
}

DWORD WINAPI XInputGetCapabilities(DWORD slot, DWORD, XINPUT_CAPABILITIES *capabilities) {
    if (!HasPad(slot))
        return ERROR_DEVICE_NOT_CONNECTED;
    *capabilities = XINPUT_CAPABILITIES{};
    capabilities->Type = XINPUT_DEVTYPE_GAMEPAD;
    capabilities->SubType = XINPUT_DEVSUBTYPE_GAMEPAD;
    return ERROR_SUCCESS;
}

DWORD WINAPI XInputSetState(DWORD slot, XINPUT_VIBRATION *vibration) {
    if (!HasPad(slot))
        return ERROR_DEVICE_NOT_CONNECTED;
    // The time is taken under the lock too, so list order and time order agree.
    std::lock_guard<std::mutex> hold(lock);
    padCommands.push_back({vibration->wLeftMotorSpeed, vibration->wRightMotorSpeed,
                           std::chrono::steady_clock::now()});
    return ERROR_SUCCESS;
}

} // extern "C"

namespace {

VOID WINAPI CountedSleep(DWORD milliseconds) {
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> hold(lock);
        ++sleeps[GetCurrentThreadId()];
        auto watched = watchedFlags.find(GetCurrentThreadId());
        // Read before the action below runs, so a flag cleared by that action does not count this
        // sleep.
        if (watched != watchedFlags.end() && watched->second->load() == 0)
            ++sleepsAfterClearing[GetCurrentThreadId()];
        auto found = sleepActions.find(GetCurrentThreadId());
        if (found != sleepActions.end()) {
            action = std::move(found->second);
            sleepActions.erase(found);
        }
    }
    // Run with the lock released, since an action may call SleepsBegunBy, which takes the same
    // non-recursive mutex. That count already includes this sleep.
    if (action)
        action();
    // Calling Sleep here would come back through the slot into this function without end.
    SleepEx(milliseconds, FALSE);
}

} // namespace

// The headers declare Sleep as imported, so its callers go through the import's address slot;
// this program fills that slot itself.
#ifdef _WIN64
#define THRUMLET_SLEEP_SLOT "__imp_Sleep"
#else
// 32-bit stdcall names carry a leading underscore and the argument size, here 4 bytes for one
// DWORD.
#define THRUMLET_SLEEP_SLOT "__imp__Sleep@4"
#endif
// Declared first to attach the symbol name, then defined; extern "C" also gives the const pointer
// the external linkage other objects need.
extern "C" VOID(WINAPI *const sleepSlot)(DWORD) __asm__(THRUMLET_SLEEP_SLOT);
extern "C" VOID(WINAPI *const sleepSlot)(DWORD) = CountedSleep;
