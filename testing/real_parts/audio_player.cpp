/*
 * Plays queued samples on a thread of its own and builds the test signals to feed it. The
 * constructor starts Run and blocks until Connect has succeeded or failed; from then on Serve
 * turns the client loop in short slices. Play only appends to queued_ under mutex_, and the
 * samples leave through WriteQueued, called by the server's write callback or by Serve.
 * WaitUntilPlayed waits for an empty queue, then for a drain that Serve issues and the server
 * confirms. changed_ wakes the waiting threads.
 */
#include "real_parts/audio_player.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 5s;
// How long the player's thread waits in its loop before it looks for new work.
constexpr int kLoopSliceMs = 2;

} // namespace

AudioPlayer::AudioPlayer(unsigned rate, unsigned channels, const std::string &sink,
                         std::chrono::microseconds targetLatency)
    : rate_(rate), channels_(channels), targetLatency_(targetLatency) {
    thread_ = std::thread(&AudioPlayer::Run, this, sink);
    std::unique_lock lock(mutex_);
    // Gone ends the wait too, so construction returns after a failed connection and Ready() tells
    // the difference.
    changed_.wait(lock, [this] { return state_ != State::Connecting; });
}

AudioPlayer::~AudioPlayer() {
    // Atomic because the player's thread reads it without mutex_, also while it is still
    // connecting. Samples not yet written are dropped.
    stopping_ = true;
    thread_.join();
}

bool AudioPlayer::Ready() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Ready;
}

void AudioPlayer::Run(std::string sink) {
    client_.sliceMs = kLoopSliceMs;
    // Runs without mutex_, which the write callback installed by Connect locks itself.
    bool connected = Connect(sink);
    {
        std::lock_guard lock(mutex_);
        state_ = connected ? State::Ready : State::Gone;
    }
    changed_.notify_all();
    if (connected)
        Serve();
    Close(client_);
}

bool AudioPlayer::Connect(const std::string &sink) {
    // One deadline covers both the context and the stream.
    const Clock::time_point deadline = Clock::now() + kConnectTimeout;
    if (!ConnectContext(client_, "Thrumlet test player", deadline, stopping_))
        return false;

    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate_, static_cast<uint8_t>(channels_)};
    client_.stream = pa_stream_new(client_.context, "Thrumlet test signal", &spec, nullptr);
    if (!client_.stream)
        return false;
    pa_stream_set_write_callback(
        client_.stream,
        [](pa_stream *, size_t writable, void *player) {
            static_cast<AudioPlayer *>(player)->WriteQueued(writable);
        },
        this);
    // The value -1 leaves a field to the server; only tlength is chosen here. At 50000 us, 48000
    // Hz and stereo floats it is 2400 frames of 8 bytes, 19200 bytes.
    pa_buffer_attr attributes;
    attributes.maxlength = attributes.prebuf = attributes.minreq = attributes.fragsize =
        static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(targetLatency_.count()), &spec));
    return pa_stream_connect_playback(client_.stream, sink.empty() ? nullptr : sink.c_str(),
                                      &attributes, PA_STREAM_ADJUST_LATENCY, nullptr,
                                      nullptr) == 0 &&
           WaitUntilStreamReady(client_, deadline, stopping_);
}

void AudioPlayer::Serve() {
    unsigned drainsIssued = 0;
    while (!stopping_) {
        // The slice runs unlocked, since the callbacks it dispatches take mutex_.
        bool gone = !RunSlice(client_) || Gone(client_);
        std::unique_lock lock(mutex_);
        if (gone) {
            state_ = State::Gone;
            lock.unlock();
            changed_.notify_all();
            return;
        }
        // A write request that met an empty queue wrote nothing, and the server need not repeat
        // it, so new samples are pushed from here.
        if (newSamples_) {
            newSamples_ = false;
            size_t writable = pa_stream_writable_size(client_.stream);
            lock.unlock();
            if (writable != static_cast<size_t>(-1))
                WriteQueued(writable);
            // Starts playback even when less than the prebuffer is queued.
            if (pa_operation *trigger = pa_stream_trigger(client_.stream, nullptr, nullptr))
                pa_operation_unref(trigger);
            lock.lock();
        }
        // Each waiter raised drainsWanted_ by one after seeing the queue empty, so a drain issued
        // here follows its last sample. The callback locks mutex_ and therefore must run in a
        // later slice, not under this lock.
        for (; drainsIssued < drainsWanted_; ++drainsIssued) {
            pa_operation *drain = pa_stream_drain(
                client_.stream,
                [](pa_stream *, int, void *player) {
                    auto *self = static_cast<AudioPlayer *>(player);
                    {
                        std::lock_guard drained(self->mutex_);
                        ++self->drainsDone_;
                    }
                    self->changed_.notify_all();
                },
                this);
            if (drain)
                pa_operation_unref(drain);
        }
        lock.unlock();
        // WriteQueued does not notify, so this wakes the waiters that look for an empty queue.
        changed_.notify_all();
    }
}

// Takes whole frames: a leftover part of a frame would never be written and would keep the queue
// from emptying.
void AudioPlayer::Play(const std::vector<float> &samples) {
    std::lock_guard lock(mutex_);
    queued_.insert(queued_.end(), samples.begin(), samples.end());
    newSamples_ = true;
}

void AudioPlayer::WriteQueued(size_t writable) {
    std::lock_guard lock(mutex_);
    const size_t frameBytes = sizeof(float) * channels_;
    // Stereo with 4100 writable bytes and 1000 samples left gives min(512, 500), so 500 frames.
    size_t frames = std::min(writable / frameBytes, (queued_.size() - queuedAt_) / channels_);
    if (frames == 0)
        return;
    // Without a free callback the library copies the data, so queued_ may change right afterwards.
    // After a failed write the samples stay queued.
    if (pa_stream_write(client_.stream, queued_.data() + queuedAt_, frames * frameBytes, nullptr, 0,
                        PA_SEEK_RELATIVE) != 0)
        return;
    blocks_.push_back({framesWritten_, frames, Clock::now()});
    framesWritten_ += frames;
    queuedAt_ += frames * channels_;
    if (queuedAt_ == queued_.size()) {
        queued_.clear();
        queuedAt_ = 0;
    }
}

// Both waits share one deadline, and a server that goes away ends either of them early.
bool AudioPlayer::WaitUntilPlayed(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    auto gone = [this] { return state_ != State::Ready; };
    if (!changed_.wait_until(lock, deadline, [&] { return queued_.empty() || gone(); }) || gone())
        return false;
    const unsigned drain = ++drainsWanted_;
    return changed_.wait_until(lock, deadline, [&] { return drainsDone_ >= drain || gone(); }) &&
           !gone();
}

std::vector<AudioPlayer::Block> AudioPlayer::Blocks() const {
    std::lock_guard lock(mutex_);
    return blocks_;
}

size_t AudioPlayer::FramesWritten() const {
    std::lock_guard lock(mutex_);
    return framesWritten_;
}

std::vector<float> Silence(size_t frames, unsigned channels) {
    return std::vector<float>(frames * channels, 0.0f);
}

// At 1000 Hz and a rate of 48000 a period is 48 frames: frame 0 is 0 and frame 12 holds the full
// amplitude.
std::vector<float> Sine(size_t frames, unsigned channels, unsigned rate, double hertz,
                        float amplitude) {
    std::vector<float> samples(frames * channels);
    for (size_t frame = 0; frame < frames; ++frame) {
        float value = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hertz *
                                                              static_cast<double>(frame) / rate));
        for (unsigned channel = 0; channel < channels; ++channel)
            samples[frame * channels + channel] = value;
    }
    return samples;
}

std::vector<float> Jumps(size_t frames, unsigned channels) {
    static constexpr float kPattern[] = {+1.0f, -1.0f, -1.0f, +1.0f};
    std::vector<float> samples(frames * channels);
    for (size_t frame = 0; frame < frames; ++frame) {
        for (unsigned channel = 0; channel < channels; ++channel)
            samples[frame * channels + channel] = kPattern[frame % 4];
    }
    return samples;
}

// With the defaults frame 0 holds 1/65536, not 0, so it differs from silence, and frame 65535
// reaches 1.0.
std::vector<float> Ramp(size_t frames, unsigned channels, size_t first, float step) {
    std::vector<float> samples(frames * channels);
    for (size_t frame = 0; frame < frames; ++frame) {
        float value = static_cast<float>(first + frame) * step;
        for (unsigned channel = 0; channel < channels; ++channel)
            samples[frame * channels + channel] = channel % 2 == 0 ? value : -value;
    }
    return samples;
}

std::optional<std::chrono::steady_clock::time_point>
WrittenAt(const std::vector<AudioPlayer::Block> &blocks, size_t frame) {
    // Ranges are half open: after a block of 480 frames from 0, frame 480 belongs to the next
    // block.
    for (const AudioPlayer::Block &block : blocks)
        if (frame >= block.firstFrame && frame < block.firstFrame + block.frames)
            return block.writtenAt;
    return std::nullopt;
}
