/*
 * Records the default monitor on a private thread and timestamps matching clicks and silent
 * packets. The constructor starts Run and blocks until Connect has succeeded or failed. Run then
 * turns the PulseAudio loop in short slices, whose dispatch calls TakePackets, which passes
 * non-silent packets to Scan. The mutex guards the state and both result lists, while the stream,
 * context and match progress stay with the thread. The destructor sets a flag that Run checks
 * between slices, then joins.
 */
#include "click_listener.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One deadline covers both waits in Connect, context and stream together.
constexpr auto kConnectTimeout = 5s;
// Only bounds how soon the thread sees a stop: a packet wakes the loop at once.
constexpr int kLoopSliceUsec = 20000;
constexpr pa_usec_t kFragmentUsec = 5000;
constexpr pa_usec_t kBufferUsec = 100000;

bool RunSlice(pa_mainloop *loop) {
    return pa_mainloop_prepare(loop, kLoopSliceUsec) >= 0 && pa_mainloop_poll(loop) >= 0 &&
           pa_mainloop_dispatch(loop) >= 0;
}

// A null stream is normal while the context is still connecting, so only the context is judged
// then.
bool Failed(pa_context *context, pa_stream *stream) {
    pa_context_state_t contextState = pa_context_get_state(context);
    if (contextState == PA_CONTEXT_FAILED || contextState == PA_CONTEXT_TERMINATED)
        return true;
    if (!stream)
        return false;
    pa_stream_state_t streamState = pa_stream_get_state(stream);
    return streamState == PA_STREAM_FAILED || streamState == PA_STREAM_TERMINATED;
}

} // namespace

ClickListener::ClickListener(unsigned rate, unsigned channels, std::vector<float> click)
    : rate_(rate), channels_(channels), click_(std::move(click)) {
    thread_ = std::thread(&ClickListener::Run, this);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return state_ != State::Connecting; });
}

ClickListener::~ClickListener() {
    // The join must finish before the members go, because Run uses them until it returns.
    stopping_ = true;
    thread_.join();
}

bool ClickListener::Ready() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Ready;
}

std::vector<Clock::time_point> ClickListener::Heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
}

std::vector<Clock::time_point> ClickListener::Silences() const {
    std::lock_guard lock(mutex_);
    return silences_;
}

void ClickListener::Run() {
    pa_mainloop *loop = pa_mainloop_new();
    const bool connected = Connect(loop);
    {
        std::lock_guard lock(mutex_);
        // Written under the mutex so the constructor cannot miss the change between testing its
        // predicate and going to sleep.
        state_ = connected ? State::Ready : State::Gone;
    }
    changed_.notify_all();
    while (connected && !stopping_ && RunSlice(loop) && !Failed(context_, stream_)) {
    }
    // Also reached when Connect failed halfway, hence the null checks. The stream goes before its
    // context, and the context before the loop whose API it uses.
    if (stream_) {
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    pa_mainloop_free(loop);
}

bool ClickListener::Connect(pa_mainloop *loop) {
    const Clock::time_point deadline = Clock::now() + kConnectTimeout;
    // True means only that done() held. Both predicates also accept failure, to end the wait
    // early, so the callers check the state again.
    auto runUntil = [&](auto done) {
        while (!done()) {
            if (stopping_ || Clock::now() >= deadline || !RunSlice(loop))
                return false;
        }
        return true;
    };
    context_ = pa_context_new(pa_mainloop_get_api(loop), "Thrumlet demo listener");
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) != 0 ||
        !runUntil([this] {
            return pa_context_get_state(context_) == PA_CONTEXT_READY || Failed(context_, nullptr);
        }) ||
        Failed(context_, nullptr))
        return false;

    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate_, static_cast<uint8_t>(channels_)};
    stream_ = pa_stream_new(context_, "Thrumlet demo listener", &spec, nullptr);
    if (!stream_)
        return false;
    // Set before connecting, so that the first packet already finds its handler.
    pa_stream_set_read_callback(
        stream_,
        [](pa_stream *, size_t, void *self) { static_cast<ClickListener *>(self)->TakePackets(); },
        this);
    pa_buffer_attr attributes;
    // At 48000 Hz stereo, 5 ms is 240 frames of 8 bytes, so 1920 bytes.
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    attributes.maxlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferUsec, &spec));
    // These three fields matter only for playback; -1 leaves them to the server.
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    return pa_stream_connect_record(stream_, "@DEFAULT_MONITOR@", &attributes, flags) == 0 &&
           runUntil([this] {
               return pa_stream_get_state(stream_) == PA_STREAM_READY || Failed(context_, stream_);
           }) &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
}

void ClickListener::TakePackets() {
    // Taken once, so packets drained by the same call share one arrival time.
    const Clock::time_point arrived = Clock::now();
    const size_t frameBytes = sizeof(float) * channels_;
    for (;;) {
        const void *data = nullptr;
        size_t bytes = 0;
        // Zero bytes means the queue is empty and there is nothing to drop. Null data with a
        // nonzero size is a hole, which must still be dropped.
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0)
            return;
        const auto *samples = static_cast<const float *>(data);
        const size_t frames = bytes / frameBytes;
        if (!samples || std::all_of(samples, samples + frames * channels_,
                                    [](float sample) { return sample == 0.0f; })) {
            matched_ = 0;
            std::lock_guard lock(mutex_);
            silences_.push_back(arrived);
        } else {
            Scan(samples, frames, arrived);
        }
        // Samples point into the library's buffer until this call, so scanning comes first.
        // Without it, the next peek would return the same packet.
        pa_stream_drop(stream_);
    }
}

// Progress survives between calls: a click with 3 samples in one packet and 4 in the next is noted
// with the first packet's arrival.
void ClickListener::Scan(const float *samples, size_t frames, Clock::time_point arrived) {
    for (size_t frame = 0; frame < frames; ++frame) {
        const float sample = samples[frame * channels_];
        if (sample != click_[matched_])
            matched_ = 0; // nothing before a click is at its level, so a click restarts cleanly
        // Compared again because the reset may have changed the expected sample. For click a, b, c
        // and input a, a, b, c, the second a breaks the match but starts the one that succeeds.
        if (sample != click_[matched_])
            continue;
        if (matched_ == 0)
            matchStartedAt_ = arrived;
        if (++matched_ < click_.size())
            continue;
        // Keeps the index within click_ for the next sample.
        matched_ = 0;
        {
            std::lock_guard lock(mutex_);
            heard_.push_back(matchStartedAt_);
        }
    }
}
