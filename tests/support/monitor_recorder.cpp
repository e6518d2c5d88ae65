/*
 * Records what the default output plays by reading its monitor source, and hands each packet to
 * onPacket_ with its arrival time. One thread creates, runs and frees the PulseAudio objects, so
 * they need no lock. The constructor waits until that thread has reported through state_ how
 * Connect went, and the destructor ends it through stopping_.
 */
#include "support/monitor_recorder.h"

#include <pulse/pulseaudio.h>

#include <utility>

#include "platform/mmcss.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 5s;
// Only bounds how soon the thread sees a stop: data wakes the loop at once.
constexpr int kLoopSliceUsec = 20000;
// What the application's loopback stream asks for.
constexpr pa_usec_t kFragmentUsec = 5000;
// Room for 20 fragments of 5 ms, so a reader held up for less than that need not lose sound.
constexpr pa_usec_t kBufferUsec = 100000;

// One turn of the loop, taken in its three steps because prepare accepts a limit on the wait.
// Callbacks run inside dispatch. False means that the loop failed or was told to quit.
bool RunSlice(pa_mainloop *loop) {
    return pa_mainloop_prepare(loop, kLoopSliceUsec) >= 0 && pa_mainloop_poll(loop) >= 0 &&
           pa_mainloop_dispatch(loop) >= 0;
}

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

MonitorRecorder::MonitorRecorder(unsigned rate, unsigned channels, OnPacket onPacket)
    : rate_(rate), channels_(channels), onPacket_(std::move(onPacket)) {
    // Started in the body, when the members that Run uses are set. onPacket_ is called on this
    // thread, possibly before the constructor has returned.
    thread_ = std::thread(&MonitorRecorder::Run, this);
    std::unique_lock lock(mutex_);
    // The wait ends on failure as well as success, so callers have to ask Ready. The predicate
    // covers a thread that reports before the wait begins.
    changed_.wait(lock, [this] { return state_ != State::Connecting; });
}

// The thread sees the flag after at most about one slice, unless a callback holds it up. Once it
// has joined, onPacket_ is not called again.
MonitorRecorder::~MonitorRecorder() {
    stopping_ = true;
    thread_.join();
}

// Tells how connecting ended; state_ is not written again after that.
bool MonitorRecorder::Ready() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Ready;
}

void MonitorRecorder::Run() {
    // The same scheduling as the capture worker, so that a loaded machine holds up the floor no
    // more than the path measured against it.
    DWORD taskIndex = 0;
    HANDLE registration = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
    pa_mainloop *loop = pa_mainloop_new();
    bool connected = Connect(loop);
    {
        std::lock_guard lock(mutex_);
        state_ = connected ? State::Ready : State::Gone;
    }
    changed_.notify_all();
    // The body is empty because the work happens in the callbacks that RunSlice dispatches. If
    // connecting failed, this goes straight to the cleanup.
    while (connected && !stopping_ && RunSlice(loop) && !Failed(context_, stream_)) {
    }
    // Connect leaves whatever it had made when it failed, hence the null checks. The stream goes
    // before its context, and both before the loop they use.
    if (stream_) {
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    pa_mainloop_free(loop);
    // Has to happen on the thread that registered.
    if (registration)
        AvRevertMmThreadCharacteristics(registration);
}

// The context and the stream share one deadline, so together they get 5 s.
bool MonitorRecorder::Connect(pa_mainloop *loop) {
    const Clock::time_point deadline = Clock::now() + kConnectTimeout;
    auto runUntil = [&](auto done) {
        while (!done()) {
            if (stopping_ || Clock::now() >= deadline || !RunSlice(loop))
                return false;
        }
        return true;
    };
    context_ = pa_context_new(pa_mainloop_get_api(loop), "Thrumlet monitor recorder");
    // runUntil returning true may mean ready or failed, so failure is tested once more.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) != 0 ||
        !runUntil([this] {
            return pa_context_get_state(context_) == PA_CONTEXT_READY || Failed(context_, nullptr);
        }) ||
        Failed(context_, nullptr))
        return false;

    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate_, static_cast<uint8_t>(channels_)};
    stream_ = pa_stream_new(context_, "Thrumlet monitor recording", &spec, nullptr);
    if (!stream_)
        return false;
    pa_stream_set_read_callback(
        stream_,
        [](pa_stream *, size_t, void *self) {
            static_cast<MonitorRecorder *>(self)->TakePackets();
        },
        this);
    pa_buffer_attr attributes;
    // At 48000 Hz with two channels, a fragment of 5 ms is 240 frames or 1920 bytes, and the 100
    // ms buffer is 38400 bytes.
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    attributes.maxlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferUsec, &spec));
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
    // DONT_MOVE keeps the stream on the monitor it was connected to, even if the server would move
    // it to another source.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    return pa_stream_connect_record(stream_, "@DEFAULT_MONITOR@", &attributes, flags) == 0 &&
           runUntil([this] {
               return pa_stream_get_state(stream_) == PA_STREAM_READY || Failed(context_, stream_);
           }) &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
}

void MonitorRecorder::TakePackets() {
    // Taken once, before any packet is handled, so that time spent in onPacket_ does not make
    // later packets of the same callback look late.
    const Clock::time_point arrived = Clock::now();
    const size_t frameBytes = sizeof(float) * channels_;
    for (;;) {
        const void *data = nullptr;
        size_t bytes = 0;
        // Zero bytes means that the buffer is empty, and then there is nothing to drop.
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0)
            return;
        // A hole (data null) is silence that the server never sent: nothing to look at.
        if (data && bytes >= frameBytes)
            onPacket_(static_cast<const float *>(data), bytes / frameBytes, arrived);
        // Holes are dropped too; otherwise peek would return the same one forever. The data is
        // invalid from here on, so onPacket_ must copy what it wants to keep.
        pa_stream_drop(stream_);
    }
}
