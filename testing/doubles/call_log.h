#pragma once
// The record the scripted platform doubles share: every call they serve, in order, with the
// calling thread and a time stamp, and every use that breaks a platform contract (wrong values
// passed, a call on a released object, a release too many).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class CallLog {
public:
    struct Call {
        std::string name;
        std::thread::id thread;
        std::chrono::steady_clock::time_point at;
    };

    void Record(std::string name);
    void Misuse(std::string what);

    std::vector<Call> Calls() const;
    std::vector<std::string> Names() const;
    std::vector<std::string> Misuses() const;
    int Count(std::string_view name) const;
    // Waits until name was called at least count times; false on time-out.
    bool WaitFor(std::string_view name, int count, std::chrono::milliseconds timeout) const;

private:
    int CountLocked(std::string_view name) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::vector<Call> calls_;
    std::vector<std::string> misuses_;
};
