#pragma once
// A bare recording of a sink's monitor through the sound server's client library, with
// the same buffering the application's loopback stream asks for (5 ms fragments, a 100 ms
// buffer), on a thread of its own that sleeps in the library's loop until data comes and is
// scheduled like the capture worker. It is the
// floor against which the application's own capture path is measured: every packet is handed
// to the callback the moment it arrives, with that moment.
//
// Construct it after the AudioServer whose environment it uses.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "real_parts/pulse_client.h"

class MonitorRecorder {
public:
    // Interleaved 32-bit float frames and the time their packet arrived; called on the
    // recorder's thread. samples is null for a hole: silence the server never sent.
    using OnPacket = std::function<void(const float *samples, size_t frames,
                                        std::chrono::steady_clock::time_point arrived)>;

    // source names the monitor outright: not every server knows the default monitor's alias.
    MonitorRecorder(unsigned rate, unsigned channels, std::string source, OnPacket onPacket);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder &) = delete;
    MonitorRecorder &operator=(const MonitorRecorder &) = delete;

    // True once the stream records; false when the server refused it.
    bool Ready() const;

private:
    enum class State { Connecting, Ready, Gone };

    void Run();
    bool Connect();
    void TakePackets();

    const unsigned rate_;
    const unsigned channels_;
    const std::string source_;
    const OnPacket onPacket_;
    PulseClient client_; // the recorder's thread only
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Connecting;

    std::thread thread_;
};
