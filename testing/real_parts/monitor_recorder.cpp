/*
 * Records from a named source on a thread of its own and hands each packet to a callback with its
 * arrival time. The constructor starts the thread and blocks until Run has published whether
 * Connect succeeded, so Ready has its answer as soon as construction ends. From then on Run turns
 * the client's loop, and the loop calls TakePackets through the stream's read callback. Only
 * stopping_ and the mutex-guarded state_ pass between the two threads; the client is opened, used
 * and closed on the recorder's thread.
 */
#include "real_parts/monitor_recorder.h"

#include <utility>

#include "platform/mmcss.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One deadline made from this covers both the context and the stream, so it also bounds how long
// the constructor can block.
constexpr auto kConnectTimeout = 5s;
// What the application's loopback stream asks for.
constexpr pa_usec_t kFragmentUsec = 5000;
constexpr pa_usec_t kBufferUsec = 100000;

} // namespace

MonitorRecorder::MonitorRecorder(unsigned rate, unsigned channels, std::string source,
                                 OnPacket onPacket)
    : rate_(rate), channels_(channels), source_(std::move(source)), onPacket_(std::move(onPacket)) {
    // Started in the body, when every member the thread uses has been built.
    thread_ = std::thread(&MonitorRecorder::Run, this);
    std::unique_lock lock(mutex_);
    // The predicate also covers a thread that finished connecting before this wait began.
    changed_.wait(lock, [this] { return state_ != State::Connecting; });
}

MonitorRecorder::~MonitorRecorder() {
    // Must come before the join, since a healthy stream gives Run no other reason to leave its
    // loop. The join in turn keeps the members alive until the thread has closed the client.
    stopping_ = true;
    thread_.join();
}

bool MonitorRecorder::Ready() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Ready;
}

void MonitorRecorder::Run() {
    // The same scheduling as the capture worker, so that a loaded machine holds up the floor no
    // more than the path measured against it.
    DWORD taskIndex = 0;
    HANDLE registration = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
    bool connected = Connect();
    {
        // Changed under the mutex so that the constructor cannot miss the notification between
        // testing state_ and going to sleep.
        std::lock_guard lock(mutex_);
        state_ = connected ? State::Ready : State::Gone;
    }
    changed_.notify_all();
    // Data wakes the loop at once; the slice only bounds how soon the thread sees a stop.
    while (connected && !stopping_ && RunSlice(client_) && !Gone(client_)) {
    }
    // Reached after a failed Connect too, which leaves whatever it had already created in client_.
    Close(client_);
    if (registration)
        AvRevertMmThreadCharacteristics(registration);
}

bool MonitorRecorder::Connect() {
    const Clock::time_point deadline = Clock::now() + kConnectTimeout;
    if (!ConnectContext(client_, "Thrumlet monitor recorder", deadline, stopping_))
        return false;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate_, static_cast<uint8_t>(channels_)};
    client_.stream = pa_stream_new(client_.context, "Thrumlet monitor recording", &spec, nullptr);
    if (!client_.stream)
        return false;
    pa_stream_set_read_callback(
        client_.stream,
        [](pa_stream *, size_t, void *self) {
            static_cast<MonitorRecorder *>(self)->TakePackets();
        },
        this);
    pa_buffer_attr attributes;
    // At 48000 Hz with two channels a frame is 8 bytes, so 5 ms is 240 frames or 1920 bytes, and
    // 100 ms is 38400 bytes.
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    attributes.maxlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferUsec, &spec));
    // These three concern playback only; -1 leaves them at the server's default.
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
    // The first flag lets the server fit the source's latency to fragsize; the second keeps the
    // stream from being moved to another source.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    return pa_stream_connect_record(client_.stream, source_.c_str(), &attributes, flags) == 0 &&
           WaitUntilStreamReady(client_, deadline, stopping_);
}

void MonitorRecorder::TakePackets() {
    // Taken once, before the loop, so packets drained by the same call share one time and the
    // callback's own work does not delay it.
    const Clock::time_point arrived = Clock::now();
    const size_t frameBytes = sizeof(float) * channels_;
    for (;;) {
        const void *data = nullptr;
        size_t bytes = 0;
        // Zero bytes means the buffer is empty and there is nothing to drop. A hole has null data
        // but a nonzero size, so it goes on to the callback and is dropped like any packet.
        if (pa_stream_peek(client_.stream, &data, &bytes) < 0 || bytes == 0)
            return;
        if (bytes >= frameBytes)
            onPacket_(static_cast<const float *>(data), bytes / frameBytes, arrived);
        pa_stream_drop(client_.stream);
    }
}
