/*
 * Plays interleaved float samples through a PulseAudio playback stream and builds the signals that
 * tests feed to it. PulseAudio's threaded loop runs on a thread of its own, so the stream, the
 * queue and the block record are shared with callers under the loop's lock. Play queues samples
 * and writes what there is room for; the write callback sends the rest through WriteQueued as the
 * server asks. WaitUntilPlayed first waits for the queue to empty, then for the server to drain.
 */
#include "support/audio_player.h"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <numbers>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 5s;
constexpr auto kPollInterval = 5ms;
// A short target buffer, so that what is queued reaches the sink soon.
constexpr pa_usec_t kTargetLatencyUsec = 20000;

// Runs check with the loop locked until it holds or the time-out passes.
template <typename Check>
bool PollLocked(pa_threaded_mainloop *loop, Check check, Clock::duration timeout) {
    // The check runs at least once, even with a zero timeout. The lock is dropped between checks
    // so that the loop thread can make the awaited change, which also means the result may be out
    // of date once this returns.
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        pa_threaded_mainloop_lock(loop);
        bool holds = check();
        pa_threaded_mainloop_unlock(loop);
        if (holds)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

// Needs the loop's lock held. A null stream means that only the context is judged.
bool Gone(pa_context *context, pa_stream *stream) {
    pa_context_state_t contextState = pa_context_get_state(context);
    if (contextState == PA_CONTEXT_FAILED || contextState == PA_CONTEXT_TERMINATED)
        return true;
    if (!stream)
        return false;
    pa_stream_state_t streamState = pa_stream_get_state(stream);
    return streamState == PA_STREAM_FAILED || streamState == PA_STREAM_TERMINATED;
}

} // namespace

AudioPlayer::AudioPlayer(unsigned rate, unsigned channels, const std::string &sink)
    : rate_(rate), channels_(channels) {
    loop_ = pa_threaded_mainloop_new();
    pa_threaded_mainloop_lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Thrumlet test player");
    // Connecting is asynchronous: this only starts the handshake, which proceeds once the loop
    // runs. NOAUTOSPAWN makes a missing server an error instead of starting one.
    bool connecting = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0;
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_start(loop_);
    if (!connecting || !PollLocked(
                           loop_,
                           [this] {
                               // A failed context ends the wait too, so a refusal does not cost
                               // the whole time-out. The state is therefore looked at again below
                               // before the stream is made.
                               return pa_context_get_state(context_) == PA_CONTEXT_READY ||
                                      Gone(context_, nullptr);
                           },
                           kConnectTimeout))
        return;

    pa_threaded_mainloop_lock(loop_);
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate_, static_cast<uint8_t>(channels_)};
    if (pa_context_get_state(context_) == PA_CONTEXT_READY)
        stream_ = pa_stream_new(context_, "Thrumlet test signal", &spec, nullptr);
    if (stream_) {
        // Set before connecting, so that the first request is not missed. The callback runs on the
        // loop thread with the lock already held.
        pa_stream_set_write_callback(
            stream_,
            [](pa_stream *, size_t writable, void *player) {
                static_cast<AudioPlayer *>(player)->WriteQueued(writable);
            },
            this);
        pa_buffer_attr attributes;
        // The value -1 leaves these sizes to the server.
        attributes.maxlength = attributes.prebuf = attributes.minreq = attributes.fragsize =
            static_cast<uint32_t>(-1);
        // At 48000 Hz with two channels, 20 ms is 960 frames of 8 bytes, so 7680 bytes.
        attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUsec, &spec));
        // A null device name selects the default sink. ADJUST_LATENCY makes the target cover the
        // sink's own latency as well as the stream's buffer.
        pa_stream_connect_playback(stream_, sink.empty() ? nullptr : sink.c_str(), &attributes,
                                   PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
    }
    pa_threaded_mainloop_unlock(loop_);
    if (!stream_)
        return;
    PollLocked(
        loop_,
        [this] {
            return pa_stream_get_state(stream_) == PA_STREAM_READY || Gone(context_, stream_);
        },
        kConnectTimeout);
    pa_threaded_mainloop_lock(loop_);
    // The wait also ends when the stream fails, so only the state itself tells whether it can
    // play.
    ready_ = pa_stream_get_state(stream_) == PA_STREAM_READY;
    pa_threaded_mainloop_unlock(loop_);
}

AudioPlayer::~AudioPlayer() {
    // Must be called without the lock, because it waits for the loop thread to end. After that
    // nothing else touches the stream or the context, and they can be released unlocked.
    pa_threaded_mainloop_stop(loop_);
    if (stream_) {
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
}

// Returns without waiting for the sound. samples must hold whole frames: a leftover part of one
// would never be written, and the queue would never empty. Samples given before the stream is
// ready wait for the write callback.
void AudioPlayer::Play(const std::vector<float> &samples) {
    pa_threaded_mainloop_lock(loop_);
    queued_.insert(queued_.end(), samples.begin(), samples.end());
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
        // The server may have asked while the queue was empty, when the callback had nothing to
        // write. That room is used here instead of waiting for another request.
        size_t writable = pa_stream_writable_size(stream_);
        if (writable != static_cast<size_t>(-1))
            WriteQueued(writable);
        // Starts playback even when less than the prebuffer is queued.
        if (pa_operation *trigger = pa_stream_trigger(stream_, nullptr, nullptr))
            pa_operation_unref(trigger);
    }
    pa_threaded_mainloop_unlock(loop_);
}

// Needs the loop's lock held; both Play and the write callback have it.
void AudioPlayer::WriteQueued(size_t writable) {
    const size_t frameBytes = sizeof(float) * channels_;
    // Only whole frames go out. With two channels, 4100 writable bytes have room for 512 frames,
    // but 600 samples left in the queue make 300, so 300 are written.
    size_t frames = std::min(writable / frameBytes, (queued_.size() - queuedAt_) / channels_);
    if (frames == 0)
        return;
    // Without a free callback PulseAudio copies the data, so the queue may change afterwards. A
    // failed write leaves the counters alone and the samples queued.
    if (pa_stream_write(stream_, queued_.data() + queuedAt_, frames * frameBytes, nullptr, 0,
                        PA_SEEK_RELATIVE) != 0)
        return;
    // Recorded before the counter moves, so the block starts at the index of its own first frame.
    blocks_.push_back({framesWritten_, frames, Clock::now()});
    framesWritten_ += frames;
    queuedAt_ += frames * channels_;
    // Written samples are skipped by index and released together once all are out. WaitUntilPlayed
    // relies on this: an empty queue means that everything was written.
    if (queuedAt_ == queued_.size()) {
        queued_.clear();
        queuedAt_ = 0;
    }
}

// Both waits share one deadline, so the time spent emptying the queue is taken from the drain.
bool AudioPlayer::WaitUntilPlayed(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    if (!stream_ ||
        !PollLocked(
            loop_, [this] { return queued_.empty() || Gone(context_, stream_); }, timeout))
        return false;
    pa_threaded_mainloop_lock(loop_);
    // The wait above also ends when the stream is lost, so that is ruled out before asking for a
    // drain.
    pa_operation *drain =
        Gone(context_, stream_) ? nullptr : pa_stream_drain(stream_, nullptr, nullptr);
    pa_threaded_mainloop_unlock(loop_);
    if (!drain)
        return false;
    // With no time left the difference is negative; clamped to zero, it still allows one look at
    // the operation.
    bool drained = PollLocked(
        loop_, [drain] { return pa_operation_get_state(drain) != PA_OPERATION_RUNNING; },
        std::max<Clock::duration>(deadline - Clock::now(), 0s));
    pa_threaded_mainloop_lock(loop_);
    // An operation also stops running when it is cancelled, as when the stream dies. Only DONE
    // means that the sound was played.
    drained = drained && pa_operation_get_state(drain) == PA_OPERATION_DONE;
    if (pa_operation_get_state(drain) == PA_OPERATION_RUNNING)
        pa_operation_cancel(drain);
    pa_operation_unref(drain);
    pa_threaded_mainloop_unlock(loop_);
    return drained;
}

// Returns a copy, since the loop thread may append to the record at any moment.
std::vector<AudioPlayer::Block> AudioPlayer::Blocks() const {
    pa_threaded_mainloop_lock(loop_);
    std::vector<Block> blocks = blocks_;
    pa_threaded_mainloop_unlock(loop_);
    return blocks;
}

// Counts frames handed to the server, which may not have been heard yet.
size_t AudioPlayer::FramesWritten() const {
    pa_threaded_mainloop_lock(loop_);
    size_t frames = framesWritten_;
    pa_threaded_mainloop_unlock(loop_);
    return frames;
}

std::vector<float> Silence(size_t frames, unsigned channels) {
    return std::vector<float>(frames * channels, 0.0f);
}

// The phase comes from the frame index in double precision, so rounding does not build up over a
// long signal. At 48000 Hz a 1000 Hz tone repeats every 48 frames and peaks at frame 12.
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

// The pattern repeats every four frames and the last +1 meets the next first +1, so the level
// flips on every second frame. Its mean is zero.
std::vector<float> Jumps(size_t frames, unsigned channels) {
    static constexpr float kPattern[] = {+1.0f, -1.0f, -1.0f, +1.0f};
    std::vector<float> samples(frames * channels);
    for (size_t frame = 0; frame < frames; ++frame) {
        for (unsigned channel = 0; channel < channels; ++channel)
            samples[frame * channels + channel] = kPattern[frame % 4];
    }
    return samples;
}

// Each value tells its frame: with first 100 and step 0.001 the signal starts at 0.1. Passing
// first + frames next time continues it. Odd channels are negated, which tells them from the even
// ones.
std::vector<float> Ramp(size_t frames, unsigned channels, size_t first, float step) {
    std::vector<float> samples(frames * channels);
    for (size_t frame = 0; frame < frames; ++frame) {
        float value = static_cast<float>(first + frame) * step;
        for (unsigned channel = 0; channel < channels; ++channel)
            samples[frame * channels + channel] = channel % 2 == 0 ? value : -value;
    }
    return samples;
}
