#include "blocked_waiter.h"

#include <unistd.h>

#include <chrono>
#include <string>

#include "real_parts/child_process.h"

BlockedWaiter::BlockedWaiter(std::vector<HANDLE> events, DWORD milliseconds)
    : events_(std::move(events)) {
    thread_ = std::thread([this, milliseconds] {
        id_ = gettid();
        result_ = events_.size() == 1 ? WaitForSingleObject(events_[0], milliseconds)
                                      : WaitForMultipleObjects(DWORD(events_.size()),
                                                               events_.data(), FALSE, milliseconds);
        returned_ = true;
    });
    while (id_ == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    asleep_ = WaitUntilSleeping("/proc/self/task/" + std::to_string(id_) + "/stat",
                                std::chrono::seconds(5));
}

BlockedWaiter::~BlockedWaiter() {
    if (thread_.joinable())
        thread_.join();
}

DWORD BlockedWaiter::Result() {
    if (thread_.joinable())
        thread_.join();
    return result_;
}
