// How much of the first second of sound after an idle sink wakes never reaches the detector. A
// loopback stream is opened and polled every 5 ms as the capture worker does (the worker hands
// every packet of it to the detector); its sink suspends after a second of idling. For each
// waking, a player starts with one second of distinct frames (a ramp), and the frames the stream
// hands over are counted: those lost before the first one that came (the sound played while the
// stream was still being linked or started), and those lost anywhere in the second; and the sizes
// of the packets the server hands over while it plays. Run on PulseAudio and then on PipeWire's
// PulseAudio server.
//
//   bench_capture_after_wake [--wakes=N] [--player-latency-ms=N] [--buffer-ms=N]
//
// The stream's buffer is the capture worker's 100 ms unless --buffer-ms says otherwise: with a
// longer one, a polling thread held up on a loaded machine loses nothing to the buffer's bound.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/backends.h"
#include "platform/coreaudio.h"
#include "real_parts/audio_player.h"
#include "real_parts/audio_server.h"
#include "spread.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;

constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;
constexpr size_t kSoundFrames = kRate; // the first second after the waking
constexpr float kStep = 1.0f / 65536;

struct Options {
    int wakes = 10;
    // The whole second ahead, so that a player held up on a loaded machine loses nothing of it:
    // what is lost is lost by the capture.
    long playerLatencyMs = 1000;
    long bufferMs = 100;
};

Options ParseOptions(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--wakes=", 8) == 0)
            options.wakes = static_cast<int>(std::strtol(argv[i] + 8, nullptr, 10));
        else if (std::strncmp(argv[i], "--player-latency-ms=", 20) == 0)
            options.playerLatencyMs = std::strtol(argv[i] + 20, nullptr, 10);
        else if (std::strncmp(argv[i], "--buffer-ms=", 12) == 0)
            options.bufferMs = std::strtol(argv[i] + 12, nullptr, 10);
    }
    return options;
}

struct Releaser {
    template <typename T> void operator()(T *object) const {
        if (object)
            object->Release();
    }
};
template <typename T> using Ref = std::unique_ptr<T, Releaser>;

// A started loopback stream of the default render endpoint, opened as the capture worker opens
// it, polled every 5 ms on a thread of its own; it keeps the first channel of every frame.
class Capture {
public:
    explicit Capture(long bufferMs) {
        IMMDeviceEnumerator *enumerator = nullptr;
        IMMDevice *device = nullptr;
        void *client = nullptr;
        void *capture = nullptr;
        WAVEFORMATEX *format = nullptr;
        if (DefaultCoreAudioBackend()->CreateDeviceEnumerator(&enumerator) != S_OK)
            return;
        enumerator_.reset(enumerator);
        if (enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device) != S_OK)
            return;
        device_.reset(device);
        if (device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, &client) != S_OK)
            return;
        client_.reset(static_cast<IAudioClient *>(client));
        if (client_->GetMixFormat(&format) != S_OK)
            return;
        channels_ = format->nChannels;
        HRESULT hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK,
                                         REFERENCE_TIME{bufferMs} * 10'000, 0, format, nullptr);
        CoTaskMemFree(format);
        if (hr != S_OK || client_->GetService(IID_IAudioCaptureClient, &capture) != S_OK)
            return;
        capture_.reset(static_cast<IAudioCaptureClient *>(capture));
        if (client_->Start() != S_OK)
            return;
        thread_ = std::thread([this] { Poll(); });
    }

    ~Capture() {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        if (client_ && capture_)
            client_->Stop();
    }

    bool Started() const { return thread_.joinable(); }
    bool Failed() const { return failed_; }

    // The first channel of every frame handed over since the last call.
    std::vector<float> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(frames_, {});
    }

    // How many packets of each size in frames came, since the stream started.
    std::map<UINT32, size_t> PacketSizes() {
        std::lock_guard lock(mutex_);
        return packetSizes_;
    }

private:
    void Poll() {
        while (!stopping_) {
            std::this_thread::sleep_for(5ms);
            UINT32 frames = 0;
            capture_->GetNextPacketSize(&frames);
            while (frames != 0) {
                BYTE *data = nullptr;
                DWORD flags = 0;
                if (capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr) != S_OK) {
                    failed_ = true;
                    return;
                }
                {
                    const auto *samples = reinterpret_cast<const float *>(data);
                    std::lock_guard lock(mutex_);
                    ++packetSizes_[frames];
                    for (UINT32 frame = 0; frame < frames; ++frame)
                        frames_.push_back(samples[frame * channels_]);
                }
                if (capture_->ReleaseBuffer(frames) != S_OK ||
                    capture_->GetNextPacketSize(&frames) != S_OK) {
                    failed_ = true;
                    return;
                }
            }
        }
    }

    Ref<IMMDeviceEnumerator> enumerator_;
    Ref<IMMDevice> device_;
    Ref<IAudioClient> client_;
    Ref<IAudioCaptureClient> capture_;
    unsigned channels_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::vector<float> frames_;
    std::map<UINT32, size_t> packetSizes_;
    std::thread thread_;
};

struct WakeLoss {
    size_t lostBeforeFirst = 0; // frames of the ramp before the first one handed over
    size_t lostInAll = 0;       // frames of the ramp never handed over
};

// Which frames of the ramp that started at first came, from the first channel's values.
WakeLoss LossOf(const std::vector<float> &captured, size_t first) {
    std::vector<bool> came(kSoundFrames, false);
    for (float value : captured) {
        const double index = std::round(static_cast<double>(value) / kStep) - first;
        if (value != 0 && index >= 0 && index < kSoundFrames)
            came[static_cast<size_t>(index)] = true;
    }
    WakeLoss loss;
    while (loss.lostBeforeFirst < kSoundFrames && !came[loss.lostBeforeFirst])
        ++loss.lostBeforeFirst;
    for (bool frame : came)
        loss.lostInAll += frame ? 0 : 1;
    return loss;
}

double FramesToMs(size_t frames) {
    return static_cast<double>(frames) * 1000.0 / kRate;
}

bool Measure(AudioServer::Kind kind, const Options &options) {
    AudioServer server(kind, kRate, kChannels, 1);
    if (!server.Ready()) {
        std::fprintf(stderr, "no sound server\n%s", server.Log().c_str());
        return false;
    }
    if (!server.WaitForSinkSuspended(AudioServer::kSinkName, true)) {
        std::fprintf(stderr, "the sink did not suspend\n");
        return false;
    }
    Capture capture(options.bufferMs);
    if (!capture.Started()) {
        std::fprintf(stderr, "the loopback stream did not start\n");
        return false;
    }
    std::vector<double> before, all;
    int stayedAwake = 0;
    for (int wake = 0; wake < options.wakes; ++wake) {
        if (!server.WaitForSinkSuspended(AudioServer::kSinkName, true)) {
            ++stayedAwake;
            continue;
        }
        capture.Take();
        // Distinct values for every waking, so that nothing of an earlier one counts.
        const size_t first = 1 + static_cast<size_t>(wake) * kSoundFrames;
        {
            AudioPlayer player(kRate, kChannels, {},
                               std::chrono::milliseconds(options.playerLatencyMs));
            if (!player.Ready())
                return false;
            player.Play(Ramp(kSoundFrames, kChannels, first, kStep));
            player.Play(Silence(kRate / 10, kChannels));
            player.WaitUntilPlayed(10s);
        }
        std::this_thread::sleep_for(100ms); // what the stream still holds
        const WakeLoss loss = LossOf(capture.Take(), first);
        before.push_back(FramesToMs(loss.lostBeforeFirst));
        all.push_back(FramesToMs(loss.lostInAll));
        std::printf("%s waking %d: lost %.1f ms before the first frame that came, %.1f ms in "
                    "all\n",
                    KindName(kind), wake, before.back(), all.back());
    }
    if (capture.Failed())
        std::fprintf(stderr, "the loopback stream failed\n");
    const std::map<UINT32, size_t> sizes = capture.PacketSizes();
    size_t packets = 0;
    auto mostOften = sizes.end();
    for (auto size = sizes.begin(); size != sizes.end(); ++size) {
        packets += size->second;
        if (mostOften == sizes.end() || size->second > mostOften->second)
            mostOften = size;
    }
    if (mostOften != sizes.end())
        std::printf("%s: %zu packets handed over, %zu of them of %u frames (%.2f ms), the others "
                    "from %u to %u frames\n",
                    KindName(kind), packets, mostOften->second, mostOften->first,
                    FramesToMs(mostOften->first), sizes.begin()->first, sizes.rbegin()->first);
    const Spread beforeSpread = SpreadOf(before);
    const Spread allSpread = SpreadOf(all);
    std::printf("%s: of the first second after the sink woke (%zu wakings, player buffering %ld "
                "ms, stream buffer %ld ms), never handed over, in ms:\n"
                "  before the first frame that came: p50 %.1f, max %.1f\n"
                "  in all:                           p50 %.1f, max %.1f (sink not suspended %d)\n",
                KindName(kind), before.size(), options.playerLatencyMs, options.bufferMs,
                beforeSpread.p50, beforeSpread.max, allSpread.p50, allSpread.max, stayedAwake);
    return !capture.Failed();
}

} // namespace

int main(int argc, char **argv) {
    const Options options = ParseOptions(argc, argv);
    int status = 0;
    for (AudioServer::Kind kind : {AudioServer::Kind::PulseAudio, AudioServer::Kind::PipeWire}) {
        if (!Measure(kind, options))
            status = 1;
        std::printf("\n");
        std::fflush(stdout);
    }
    return status;
}
