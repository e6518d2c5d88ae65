#pragma once
// Listens to the default sink's monitor as any recorder would, and notes when each hit's click
// arrived there: the moment a hit could first be heard, which the pulse's latency is measured
// from. Every call into the client library happens on the listener's own thread, which sleeps in
// the library's loop until a packet comes, with the same 5 ms fragments the capture worker asks
// for.
//
// Construct it after the AudioServer whose environment it uses, and before the sound plays.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

struct pa_mainloop;
struct pa_context;
struct pa_stream;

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
    // When each packet of pure digital silence (or a hole) arrived: the capture worker turns the
    // motors off for such a packet, cutting a pulse short. A player that falls behind leaves them.
    std::vector<std::chrono::steady_clock::time_point> Silences() const;

private:
    enum class State { Connecting, Ready, Gone };

    void Run();
    bool Connect(pa_mainloop *loop);
    void TakePackets();
    void Scan(const float *samples, size_t frames, std::chrono::steady_clock::time_point arrived);

    const unsigned rate_;
    const unsigned channels_;
    const std::vector<float> click_;
    pa_context *context_ = nullptr; // owned by the listener's thread
    pa_stream *stream_ = nullptr;   // owned by the listener's thread
    std::atomic<bool> stopping_{false};
    // The click matched so far, and when its first sample came; the listener's thread only.
    size_t matched_ = 0;
    std::chrono::steady_clock::time_point matchStartedAt_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Connecting;
    std::vector<std::chrono::steady_clock::time_point> heard_;
    std::vector<std::chrono::steady_clock::time_point> silences_;

    std::thread thread_;
};
