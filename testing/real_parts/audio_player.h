#pragma once
// Plays float signals into a sink of the sound server the environment names (see
// AudioServer), and keeps a time stamp for every block it hands to the server, so that a test
// knows when each sample was written. Every call into the client library happens on the
// player's own thread, so that race detectors, which cannot see the library's own
// synchronisation, find nothing shared with the test's threads but this class's mutex.
//
// An idle null sink can take a second or two before its monitor delivers the first packet:
// tests wait for what they expect, with a bound.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "real_parts/pulse_client.h"

class AudioPlayer {
public:
    struct Block {
        size_t firstFrame; // counted from the first frame ever played
        size_t frames;
        std::chrono::steady_clock::time_point writtenAt;
    };

    // Short enough that what is queued reaches the sink soon, long enough to ride out a player
    // thread that a loaded machine or a race detector holds up.
    static constexpr std::chrono::microseconds kDefaultTargetLatency{50000};
    // For tests that need every sample of a signal up to a second long played as written: the
    // server takes the whole signal at once. A stream that runs dry plays on with silence and
    // drops what arrives late, so a player thread held up on a loaded machine, or by a race
    // detector, would otherwise lose samples or put silence into the sound.
    static constexpr std::chrono::microseconds kWholeSignalAhead{1000000};

    // A playback stream of interleaved 32-bit floats on sink (the default sink when empty). The
    // server keeps about targetLatency of written sound ahead of what it plays: a benchmark that
    // times samples from their writing asks for little.
    explicit AudioPlayer(unsigned rate = 48000, unsigned channels = 2, const std::string &sink = {},
                         std::chrono::microseconds targetLatency = kDefaultTargetLatency);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer &) = delete;
    AudioPlayer &operator=(const AudioPlayer &) = delete;

    // True once the stream is ready on the server.
    bool Ready() const;
    unsigned Channels() const { return channels_; }

    // Queues interleaved samples after everything queued before and returns at once; the
    // server gets them as fast as it asks for them.
    void Play(const std::vector<float> &samples);
    // Waits until everything queued was written and the server has played it; false on
    // time-out or when the server is gone.
    bool WaitUntilPlayed(std::chrono::milliseconds timeout);

    std::vector<Block> Blocks() const;
    size_t FramesWritten() const;

private:
    enum class State { Connecting, Ready, Gone };

    // The player's thread and what runs on it.
    void Run(std::string sink);
    bool Connect(const std::string &sink);
    void Serve();
    void WriteQueued(size_t writable);

    const unsigned rate_;
    const unsigned channels_;
    const std::chrono::microseconds targetLatency_;
    PulseClient client_; // the player's thread only
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    State state_ = State::Connecting;
    std::vector<float> queued_;
    size_t queuedAt_ = 0;       // first sample of queued_ not yet written
    bool newSamples_ = false;   // queued since the player's thread last looked
    unsigned drainsWanted_ = 0; // WaitUntilPlayed calls that asked for a drain
    unsigned drainsDone_ = 0;   // drains the server confirmed
    size_t framesWritten_ = 0;
    std::vector<Block> blocks_;

    std::thread thread_;
};

// Signals of interleaved float samples, the same value on every channel unless said otherwise.
std::vector<float> Silence(size_t frames, unsigned channels);
std::vector<float> Sine(size_t frames, unsigned channels, unsigned rate, double hertz,
                        float amplitude);
// Sharp jumps between full-scale values: +1, -1, -1, +1, repeated.
std::vector<float> Jumps(size_t frames, unsigned channels);
// Frame i holds (first + i) * step on channel 0, its negative on channel 1, and so on
// alternating: every frame distinct, so order, loss and channel layout show in a capture.
std::vector<float> Ramp(size_t frames, unsigned channels, size_t first = 1,
                        float step = 1.0f / 65536);

// When the player handed the block holding frame to the server; nothing when no block held it.
std::optional<std::chrono::steady_clock::time_point>
WrittenAt(const std::vector<AudioPlayer::Block> &blocks, size_t frame);
