#include "platform/coreaudio_pulse_client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include <unistd.h>

#include "platform/ref_counted.h"

namespace {

constexpr const char *kStreamName = "Loopback";
// Fragments of this length keep the delay between a sound and its packet short; the library's
// default buffering (two seconds) would make the capture useless for feeling what plays.
constexpr pa_usec_t kFragmentUsec = 5000;
constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000; // 100-ns units
constexpr UINT32 kMinimumBufferFragments = 2;

// What a shared-mode engine mixes in: 32-bit float at the sink's rate and channel count.
WAVEFORMATEX *NewMixFormat(const pa_sample_spec &spec) {
    auto *format = static_cast<WAVEFORMATEX *>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    if (!format)
        return nullptr;
    format->wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format->nChannels = spec.channels;
    format->nSamplesPerSec = spec.rate;
    format->wBitsPerSample = 32;
    format->nBlockAlign = static_cast<WORD>(4 * spec.channels);
    format->nAvgBytesPerSec = format->nSamplesPerSec * format->nBlockAlign;
    format->cbSize = 0;
    return format;
}

bool IsServedFormat(const WAVEFORMATEX &format) {
    return format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32 &&
           format.nChannels >= 1 && format.nChannels <= PA_CHANNELS_MAX &&
           format.nSamplesPerSec >= 1 && format.nSamplesPerSec <= PA_RATE_MAX &&
           format.nBlockAlign == 4 * format.nChannels;
}

UINT64 NowIn100ns() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<UINT64>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() /
                               100);
}

// One object serves as the audio client and as its capture client, so that the stream lives as
// long as either is referenced, whichever is released first.
class PulseAudioClient final : public RefCounted<IAudioClient, IAudioCaptureClient> {
public:
    PulseAudioClient(PulseConnection *queries, uint32_t sinkIndex, PulseName sinkName)
        : queries_(queries), sinkIndex_(sinkIndex), sinkName_(std::move(sinkName)) {
        AddRefPulseConnection(queries_);
    }

    HRESULT GetMixFormat(WAVEFORMATEX **format) override {
        if (!format)
            return E_POINTER;
        *format = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (stream_ && StreamHealth() != S_OK)
                return failure_;
        }
        PulseSinkFacts facts;
        HRESULT hr = FindPulseSink(queries_, sinkIndex_, sinkName_.get(), &facts);
        if (hr != S_OK)
            return hr;
        *format = NewMixFormat(facts.spec);
        return *format ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT Initialize(AUDCLNT_SHAREMODE shareMode, DWORD streamFlags,
                       REFERENCE_TIME bufferDuration, REFERENCE_TIME periodicity,
                       const WAVEFORMATEX *format, const GUID *) override {
        if (!format)
            return E_POINTER;
        // Only a shared-mode loopback capture is served.
        if (shareMode != AUDCLNT_SHAREMODE_SHARED || streamFlags != AUDCLNT_STREAMFLAGS_LOOPBACK ||
            bufferDuration < 0 || periodicity != 0)
            return E_INVALIDARG;
        if (!IsServedFormat(*format))
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        std::lock_guard lock(mutex_);
        if (stream_)
            return AUDCLNT_E_ALREADY_INITIALIZED;
        PulseSinkFacts facts;
        HRESULT hr = FindPulseSink(queries_, sinkIndex_, sinkName_.get(), &facts);
        if (hr != S_OK)
            return hr;
        return OpenStream(facts, *format, bufferDuration);
    }

    HRESULT GetBufferSize(UINT32 *bufferFrames) override {
        if (!bufferFrames)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        if (!stream_)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (StreamHealth() != S_OK)
            return failure_;
        *bufferFrames = bufferFrames_;
        return S_OK;
    }

    HRESULT GetService(REFIID iid, LPVOID *service) override {
        if (!service)
            return E_POINTER;
        *service = nullptr;
        std::lock_guard lock(mutex_);
        if (!stream_)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (!(iid == IID_IAudioCaptureClient))
            return E_NOINTERFACE;
        if (StreamHealth() != S_OK)
            return failure_;
        AddReference();
        *service = static_cast<IAudioCaptureClient *>(this);
        return S_OK;
    }

    HRESULT Start() override {
        std::lock_guard lock(mutex_);
        if (!stream_)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (StreamHealth() != S_OK)
            return failure_;
        if (running_)
            return AUDCLNT_E_NOT_STOPPED;
        running_ = started_ = true;
        HRESULT hr = ApplyCork();
        if (hr != S_OK)
            running_ = false;
        return hr;
    }

    HRESULT Stop() override {
        std::lock_guard lock(mutex_);
        if (!stream_)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (StreamHealth() != S_OK)
            return failure_;
        if (!running_)
            return S_FALSE;
        running_ = false;
        return ApplyCork();
    }

    HRESULT GetNextPacketSize(UINT32 *frames) override {
        if (!frames)
            return E_POINTER;
        *frames = 0;
        std::lock_guard lock(mutex_);
        if (!packetPeeked_) {
            HRESULT hr = PeekNextPacket();
            if (hr != S_OK)
                return hr;
        }
        if (packetPeeked_)
            *frames = static_cast<UINT32>(packetBytes_ / frameBytes_);
        return S_OK;
    }

    // The data stays in the library's buffer, read-only, until ReleaseBuffer.
    HRESULT GetBuffer(BYTE **data, UINT32 *frames, DWORD *flags, UINT64 *devicePosition,
                      UINT64 *qpcPosition) override {
        if (!data || !frames || !flags)
            return E_POINTER;
        *data = nullptr;
        *frames = 0;
        *flags = 0;
        if (devicePosition)
            *devicePosition = 0;
        if (qpcPosition)
            *qpcPosition = 0;
        std::lock_guard lock(mutex_);
        if (packetHandedOut_)
            return AUDCLNT_E_OUT_OF_ORDER;
        if (!packetPeeked_) {
            HRESULT hr = PeekNextPacket();
            if (hr != S_OK)
                return hr;
        }
        if (!packetPeeked_)
            return AUDCLNT_S_BUFFER_EMPTY;
        // Whatever the sink played, zeros included, is ordinary data: the server never says
        // that what it delivers is silence. Only a hole, where the server skipped part of the
        // stream, is marked, as a break in the data that stands in zeros for what was lost.
        const BYTE *bytes = packetData_;
        const bool hole = !bytes;
        if (hole && !(bytes = HoleSilence(packetBytes_)))
            return E_OUTOFMEMORY;
        *data = const_cast<BYTE *>(bytes);
        *frames = static_cast<UINT32>(packetBytes_ / frameBytes_);
        *flags = hole ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0;
        if (devicePosition)
            *devicePosition = framesHandedOut_;
        if (qpcPosition)
            *qpcPosition = NowIn100ns();
        packetHandedOut_ = true;
        return S_OK;
    }

    // 0 keeps the packet as the next one; otherwise the packet's whole frame count.
    HRESULT ReleaseBuffer(UINT32 frames) override {
        std::lock_guard lock(mutex_);
        if (failure_ != S_OK)
            return failure_;
        if (!packetHandedOut_)
            return AUDCLNT_E_OUT_OF_ORDER;
        if (frames == 0) {
            packetHandedOut_ = false;
            return S_OK;
        }
        if (frames != packetBytes_ / frameBytes_)
            return AUDCLNT_E_INVALID_SIZE;
        framesHandedOut_ += frames;
        DropPacket();
        return ApplyCork(); // a Start or Stop that came while the packet was held
    }

private:
    ~PulseAudioClient() {
        CloseStream();
        std::free(holeSilence_);
        ReleasePulseConnection(queries_);
    }

    // The stream gets a connection of its own, so that holding a packet, which stops that
    // connection's loop, never holds up the queries of other objects.
    HRESULT OpenStream(const PulseSinkFacts &sink, const WAVEFORMATEX &format,
                       REFERENCE_TIME bufferDuration) {
        streamConnection_ = OpenPulseConnection();
        if (!streamConnection_)
            return AUDCLNT_E_SERVICE_NOT_RUNNING;
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, format.nSamplesPerSec,
                            static_cast<uint8_t>(format.nChannels)};
        pa_channel_map map = sink.channelMap;
        if (spec.channels != sink.spec.channels)
            pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
        stream_ = NewStream(spec, map);
        if (!stream_) {
            CloseStream();
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        frameBytes_ = pa_frame_size(&spec);

        pa_buffer_attr attributes;
        attributes.fragsize = std::max<uint32_t>(
            static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec)), frameBytes_);
        attributes.maxlength = BufferBytes(bufferDuration, spec, attributes.fragsize);
        attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
        // Stays on this sink's monitor: when the sink goes, the stream fails instead of being
        // moved silently to whatever the server picks. Recording does not keep the sink awake:
        // an idle sink may suspend, and its monitor then delivers nothing until sound comes.
        // The stream starts uncorked: a server that finishes setting it up only once a sleeping
        // sink wakes would otherwise hold it paused until this side next looked and uncorked
        // it, and the first sound after the waking would be lost meanwhile. What comes before
        // the first Start is dropped, and a stream not started by then is corked at the first
        // look once it is ready.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                    PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
        bool accepted =
            pa_stream_connect_record(stream_, sink.monitorSource.get(), &attributes, flags) == 0 &&
            AwaitStreamAccepted(sink.monitorSource.get());
        if (!accepted) {
            bool serverGone = !PulseConnectionAlive(streamConnection_);
            CloseStream();
            return serverGone ? AUDCLNT_E_SERVICE_NOT_RUNNING : AUDCLNT_E_DEVICE_INVALIDATED;
        }
        bufferFrames_ = static_cast<UINT32>(attributes.maxlength / frameBytes_);
        if (const pa_buffer_attr *granted = GrantedAttributes())
            bufferFrames_ = static_cast<UINT32>(granted->maxlength / frameBytes_);
        return S_OK;
    }

    // A record stream that leaves its sink free to suspend. The stream flag says so to a server
    // that honours it; a server that ignores the flag and keeps the sink running for every
    // linked stream is told through the stream's node property instead. It names its
    // application and process as sound clients do, so that a stream list finds which process
    // records what.
    pa_stream *NewStream(const pa_sample_spec &spec, const pa_channel_map &map) {
        pa_proplist *properties = pa_proplist_new();
        pa_proplist_sets(properties, "node.passive", "true");
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kPulseClientName);
        pa_proplist_setf(properties, PA_PROP_APPLICATION_PROCESS_ID, "%ld", long(getpid()));
        pa_stream *stream = pa_stream_new_with_proplist(streamConnection_->context, kStreamName,
                                                        &spec, &map, properties);
        pa_proplist_free(properties);
        return stream;
    }

    // Waits until the server has taken the stream: ready, or still being set up once an answer
    // to a later request came back. A server whose sink sleeps may hold a passive stream in
    // set-up until the sink wakes, which can be any time later; such a stream counts as open
    // and delivers its first packets once the sink plays again. False when the stream failed or
    // its source is gone.
    bool AwaitStreamAccepted(const char *monitorSource) {
        bool sourceFound = false;
        bool answered = false;
        struct Query {
            bool *found;
            bool *answered;
        } query{&sourceFound, &answered};
        pa_operation *operation = pa_context_get_source_info_by_name(
            streamConnection_->context, monitorSource,
            [](pa_context *, const pa_source_info *info, int endOfList, void *userdata) {
                auto *state = static_cast<Query *>(userdata);
                if (endOfList != 0)
                    *state->answered = true;
                else if (info)
                    *state->found = true;
            },
            &query);
        if (!operation)
            return false;
        bool settled = AwaitPulse(streamConnection_, [&] {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            return answered || (state != PA_STREAM_UNCONNECTED && state != PA_STREAM_CREATING);
        });
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        pa_stream_state_t state = pa_stream_get_state(stream_);
        if (!settled || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            return false;
        return state == PA_STREAM_READY || sourceFound;
    }

    // What the server granted; nullptr while the stream is still being set up.
    const pa_buffer_attr *GrantedAttributes() const {
        return pa_stream_get_state(stream_) == PA_STREAM_READY ? pa_stream_get_buffer_attr(stream_)
                                                               : nullptr;
    }

    // The requested duration, at least two fragments, in whole frames.
    uint32_t BufferBytes(REFERENCE_TIME duration, const pa_sample_spec &spec,
                         uint32_t fragmentBytes) const {
        uint64_t frames =
            (static_cast<uint64_t>(duration) * spec.rate + kUnitsPerSecond - 1) / kUnitsPerSecond;
        uint64_t bytes = std::max<uint64_t>(frames * frameBytes_,
                                            uint64_t{kMinimumBufferFragments} * fragmentBytes);
        uint64_t largest = UINT32_MAX - UINT32_MAX % frameBytes_;
        return static_cast<uint32_t>(std::min(bytes, largest));
    }

    void CloseStream() {
        if (stream_) {
            if (packetPeeked_ && pa_stream_get_state(stream_) == PA_STREAM_READY)
                pa_stream_drop(stream_);
            pa_stream_unref(stream_); // disconnecting the context below ends it on the server
            stream_ = nullptr;
        }
        packetPeeked_ = packetHandedOut_ = false;
        ReleasePulseConnection(streamConnection_);
        streamConnection_ = nullptr;
    }

    // S_OK, or the failure that ended the stream; a failure is final. Needs mutex_.
    HRESULT StreamHealth() {
        if (failure_ != S_OK)
            return failure_;
        PumpPulseConnection(streamConnection_);
        pa_stream_state_t state = pa_stream_get_state(stream_);
        if (pa_context_get_state(streamConnection_->context) != PA_CONTEXT_READY)
            failure_ = AUDCLNT_E_SERVICE_NOT_RUNNING;
        else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            failure_ = AUDCLNT_E_DEVICE_INVALIDATED;
        return failure_;
    }

    // Takes the next packet from the library's queue, if any, and holds it in place. Needs
    // mutex_ and no packet held.
    HRESULT PeekNextPacket() {
        if (!stream_)
            return AUDCLNT_E_NOT_INITIALIZED;
        // Asked every time, so that what the server sent goes into the library's queue, whose
        // bound drops the oldest data after a stall, instead of waiting on the socket.
        if (StreamHealth() != S_OK)
            return failure_;
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            return S_OK; // still being set up: nothing to hand over yet
        // A Start or Stop that came while the server was still setting the stream up.
        if (ApplyCork() != S_OK)
            return failure_;
        for (;;) {
            const void *data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0)
                return failure_ = AUDCLNT_E_DEVICE_INVALIDATED;
            if (bytes == 0)
                return S_OK;
            if (!started_) { // recorded before the client asked for anything
                if (pa_stream_drop(stream_) < 0)
                    return failure_ = AUDCLNT_E_DEVICE_INVALIDATED;
                continue;
            }
            packetPeeked_ = true;
            streamConnection_->pumpBlocked = true;
            packetData_ = static_cast<const BYTE *>(data);
            packetBytes_ = bytes - bytes % frameBytes_;
            if (packetBytes_ > 0)
                return S_OK;
            DropPacket(); // less than a frame: nothing to hand over
        }
    }

    void DropPacket() {
        packetPeeked_ = packetHandedOut_ = false;
        streamConnection_->pumpBlocked = false;
        packetData_ = nullptr;
        if (pa_stream_drop(stream_) < 0)
            failure_ = AUDCLNT_E_DEVICE_INVALIDATED;
    }

    // Tells the server whether to record, unless a held packet forbids running the loop (the
    // releasing of the packet tells it then) or the server is still setting the stream up (the
    // first look for a packet once it is ready tells it). Needs mutex_.
    HRESULT ApplyCork() {
        bool wantCorked = !running_;
        if (failure_ != S_OK || corked_ == wantCorked || streamConnection_->pumpBlocked ||
            pa_stream_get_state(stream_) != PA_STREAM_READY)
            return failure_;
        bool succeeded = false;
        pa_operation *operation = pa_stream_cork(
            stream_, wantCorked,
            [](pa_stream *, int success, void *result) { *static_cast<bool *>(result) = success; },
            &succeeded);
        if (!AwaitPulseOperation(streamConnection_, operation) || !succeeded) {
            if (StreamHealth() == S_OK)
                failure_ = AUDCLNT_E_DEVICE_INVALIDATED;
            return failure_;
        }
        corked_ = wantCorked;
        return S_OK;
    }

    // A zeroed block standing in for a hole in the stream.
    const BYTE *HoleSilence(size_t bytes) {
        if (bytes > holeSilenceBytes_) {
            std::free(holeSilence_);
            holeSilence_ = static_cast<BYTE *>(std::calloc(bytes, 1));
            holeSilenceBytes_ = holeSilence_ ? bytes : 0;
        }
        return holeSilence_;
    }

    PulseConnection *queries_;
    const uint32_t sinkIndex_;
    const PulseName sinkName_;

    // Guards everything below; the stream's connection is only used under it.
    std::mutex mutex_;
    PulseConnection *streamConnection_ = nullptr;
    pa_stream *stream_ = nullptr;
    size_t frameBytes_ = 0;
    UINT32 bufferFrames_ = 0;
    HRESULT failure_ = S_OK;
    bool running_ = false; // between Start and Stop
    bool started_ = false; // Start was called at least once
    bool corked_ = false;  // as the server was last told
    // The next packet, held in place by the library until dropped; data nullptr for a hole.
    bool packetPeeked_ = false;
    bool packetHandedOut_ = false; // between GetBuffer and ReleaseBuffer
    const BYTE *packetData_ = nullptr;
    size_t packetBytes_ = 0;
    UINT64 framesHandedOut_ = 0;
    BYTE *holeSilence_ = nullptr;
    size_t holeSilenceBytes_ = 0;
};

} // namespace

IAudioClient *CreatePulseAudioClient(PulseConnection *connection, uint32_t sinkIndex,
                                     const char *sinkName) {
    PulseName name = CopyPulseName(sinkName);
    if (!name)
        return nullptr;
    return new (std::nothrow) PulseAudioClient(connection, sinkIndex, std::move(name));
}

HRESULT FindPulseSink(PulseConnection *connection, uint32_t index, const char *name,
                      PulseSinkFacts *facts) {
    PulseLookup lookup;
    {
        std::lock_guard lock(connection->mutex);
        lookup = LookUpSink(connection, index, name, facts);
    }
    if (lookup == PulseLookup::ServerGone)
        return AUDCLNT_E_SERVICE_NOT_RUNNING;
    if (lookup == PulseLookup::Missing)
        return AUDCLNT_E_DEVICE_INVALIDATED;
    return S_OK;
}
