#pragma once
// Listens to the default sink's monitor as any recorder would, and notes when each hit's click
// arrived there: the moment a hit could first be heard, which the pulse's latency is measured
// from. It listens through a bare recording of the monitor, with the same 5 ms fragments the
// capture worker asks for; the matching runs on the recording's thread.
//
// Construct it after the AudioServer whose environment it uses, and before the sound plays.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

#include "real_parts/monitor_recorder.h"

class ClickListener {
public:
    // Looks for click, an exact run of first-channel samples, in interleaved float frames.
    ClickListener(unsigned rate, unsigned channels, std::vector<float> click);
    ~ClickListener();
    ClickListener(const ClickListener &) = delete;
    ClickListener &operator=(const ClickListener &) = delete;

    // True once the monitor records; false when the server refused it.
    bool Ready() const;
    // For each click heard so far, in order, when the packet holding its first sample arrived.
    std::vector<std::chrono::steady_clock::time_point> Heard() const;

private:
    void Take(const float *samples, size_t frames, std::chrono::steady_clock::time_point arrived);
    void Scan(const float *samples, size_t frames, std::chrono::steady_clock::time_point arrived);

    const unsigned channels_;
    const std::vector<float> click_;
    // The click matched so far, and when its first sample came; the recording's thread only.
    size_t matched_ = 0;
    std::chrono::steady_clock::time_point matchStartedAt_;

    mutable std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> heard_;

    // Last: it calls Take until it is gone, and everything Take uses must outlive that.
    MonitorRecorder recorder_;
};
