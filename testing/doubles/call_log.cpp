/*
 * Keeps a log of calls and misuses that several threads may write while a test reads it. One mutex
 * guards both lists, readers get copies, and each recorded call wakes the threads waiting for one.
 */
#include "doubles/call_log.h"

#include <algorithm>

void CallLog::Record(std::string name) {
    std::lock_guard lock(mutex_);
    calls_.push_back(
        {std::move(name), std::this_thread::get_id(), std::chrono::steady_clock::now()});
    recorded_.notify_all();
}

void CallLog::Misuse(std::string what) {
    std::lock_guard lock(mutex_);
    misuses_.push_back(std::move(what));
}

std::vector<CallLog::Call> CallLog::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> CallLog::Names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const Call &call : calls_)
        names.push_back(call.name);
    return names;
}

std::vector<std::string> CallLog::Misuses() const {
    std::lock_guard lock(mutex_);
    return misuses_;
}

int CallLog::Count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return CountLocked(name);
}

// Calls recorded before the wait count too, so it returns at once when there are already enough;
// after a timeout the count is checked one last time.
bool CallLog::WaitFor(std::string_view name, int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return recorded_.wait_for(lock, timeout, [&] { return CountLocked(name) >= count; });
}

// The caller must hold mutex_, as Count and the predicate in WaitFor do.
int CallLog::CountLocked(std::string_view name) const {
    return static_cast<int>(
        std::count_if(calls_.begin(), calls_.end(), [&](const Call &c) { return c.name == name; }));
}
