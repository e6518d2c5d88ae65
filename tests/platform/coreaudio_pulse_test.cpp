// The audio endpoints against a real private sound server: the default sink as the render
// endpoint, its float mix format, and a loopback stream that hands over what the sink plays.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "checks/process_footprint.h"
#include "platform/backends.h"
#include "platform/coreaudio.h"
#include "real_parts/audio_player.h"
#include "real_parts/audio_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr REFERENCE_TIME kHundredMs = 1'000'000;
// The buffer of the tests' streams: a test thread held up for a while on a loaded machine, or by
// a race detector, loses nothing to the buffer's bound (BufferDurationBoundsTheDataHeld checks
// that bound with the capture worker's 100 ms).
constexpr REFERENCE_TIME kOneSecond = 10 * kHundredMs;
// An idle null sink can take a second or two to deliver its first packet.
constexpr auto kDeliveryTimeout = 10s;
constexpr auto kPollInterval = 5ms;
constexpr auto kQuietInterval = 50ms;
// What a started stream may miss of the sound played from its sink's waking on, at 48 kHz: over
// three times the most seen (below).
constexpr size_t kWakeLossBoundFrames = 48 * 50;
// Sound played after a waking: well beyond that bound.
constexpr size_t kWakeRampFrames = 48 * 750;

struct Releaser {
    template <typename T> void operator()(T *object) const { object->Release(); }
};
template <typename T> using Ref = std::unique_ptr<T, Releaser>;

Ref<IMMDeviceEnumerator> NewEnumerator() {
    IMMDeviceEnumerator *enumerator = nullptr;
    EXPECT_EQ(kPulseCoreAudioBackend.CreateDeviceEnumerator(&enumerator), S_OK);
    return Ref<IMMDeviceEnumerator>(enumerator);
}

HRESULT DefaultEndpoint(IMMDeviceEnumerator *enumerator, Ref<IMMDevice> &device) {
    IMMDevice *raw = nullptr;
    HRESULT hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &raw);
    device.reset(raw);
    return hr;
}

HRESULT ActivateClient(IMMDevice *device, Ref<IAudioClient> &client) {
    void *raw = nullptr;
    HRESULT hr = device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, &raw);
    client.reset(static_cast<IAudioClient *>(raw));
    return hr;
}

HRESULT MixFormat(IAudioClient *client, WAVEFORMATEX &format) {
    WAVEFORMATEX *block = nullptr;
    HRESULT hr = client->GetMixFormat(&block);
    if (block)
        format = *block;
    CoTaskMemFree(block);
    return hr;
}

// The objects of one loopback stream, released in the order the capture worker uses.
struct Loopback {
    Ref<IMMDeviceEnumerator> enumerator;
    Ref<IMMDevice> device;
    Ref<IAudioClient> client;
    Ref<IAudioCaptureClient> capture;
    WAVEFORMATEX format{};

    void Release() {
        enumerator.reset();
        device.reset();
        client.reset();
        capture.reset();
    }
};

// Opens a loopback stream of the default render endpoint in its mix format; started unless
// said otherwise.
::testing::AssertionResult OpenLoopback(Loopback &loopback, bool start = true,
                                        REFERENCE_TIME duration = kOneSecond) {
    loopback.enumerator = NewEnumerator();
    HRESULT hr = DefaultEndpoint(loopback.enumerator.get(), loopback.device);
    if (hr != S_OK)
        return ::testing::AssertionFailure() << "GetDefaultAudioEndpoint " << std::hex << hr;
    if ((hr = ActivateClient(loopback.device.get(), loopback.client)) != S_OK)
        return ::testing::AssertionFailure() << "Activate " << std::hex << hr;
    if ((hr = MixFormat(loopback.client.get(), loopback.format)) != S_OK)
        return ::testing::AssertionFailure() << "GetMixFormat " << std::hex << hr;
    hr = loopback.client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK,
                                     duration, 0, &loopback.format, nullptr);
    if (hr != S_OK)
        return ::testing::AssertionFailure() << "Initialize " << std::hex << hr;
    void *capture = nullptr;
    hr = loopback.client->GetService(IID_IAudioCaptureClient, &capture);
    loopback.capture.reset(static_cast<IAudioCaptureClient *>(capture));
    if (hr != S_OK)
        return ::testing::AssertionFailure() << "GetService " << std::hex << hr;
    if (start && (hr = loopback.client->Start()) != S_OK)
        return ::testing::AssertionFailure() << "Start " << std::hex << hr;
    return ::testing::AssertionSuccess();
}

struct Packet {
    std::vector<float> samples;
    DWORD flags;
    bool digitalZeros;
};

bool AllZeroBytes(const BYTE *data, size_t bytes) {
    return std::all_of(data, data + bytes, [](BYTE byte) { return byte == 0; });
}

// Takes packets as the capture worker does, until done(packets) holds; false on time-out or
// a failed call.
::testing::AssertionResult
CaptureUntil(IAudioCaptureClient *capture, const WAVEFORMATEX &format, std::vector<Packet> &packets,
             const std::function<bool(const std::vector<Packet> &)> &done,
             Clock::duration timeout = kDeliveryTimeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!done(packets)) {
        if (Clock::now() >= deadline)
            return ::testing::AssertionFailure()
                   << "timed out after " << packets.size() << " packets";
        UINT32 frames = 0;
        HRESULT hr = capture->GetNextPacketSize(&frames);
        if (hr != S_OK)
            return ::testing::AssertionFailure() << "GetNextPacketSize " << std::hex << hr;
        if (frames == 0) {
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        BYTE *data = nullptr;
        DWORD flags = 0;
        if ((hr = capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr)) != S_OK)
            return ::testing::AssertionFailure() << "GetBuffer " << std::hex << hr;
        const size_t bytes = size_t{frames} * format.nBlockAlign;
        Packet packet{std::vector<float>(bytes / sizeof(float)), flags, AllZeroBytes(data, bytes)};
        std::memcpy(packet.samples.data(), data, bytes);
        packets.push_back(std::move(packet));
        if ((hr = capture->ReleaseBuffer(frames)) != S_OK)
            return ::testing::AssertionFailure() << "ReleaseBuffer " << std::hex << hr;
    }
    return ::testing::AssertionSuccess();
}

// A condition for CaptureUntil: no packet has come for quiet, so that what the server still had
// on its way has come too.
std::function<bool(const std::vector<Packet> &)> NothingCameFor(Clock::duration quiet) {
    size_t seen = 0;
    Clock::time_point lastCame = Clock::now();
    return [=](const std::vector<Packet> &got) mutable {
        if (got.size() != seen) {
            seen = got.size();
            lastCame = Clock::now();
        }
        return Clock::now() - lastCame >= quiet;
    };
}

std::vector<float> Samples(const std::vector<Packet> &packets) {
    std::vector<float> samples;
    for (const Packet &packet : packets)
        samples.insert(samples.end(), packet.samples.begin(), packet.samples.end());
    return samples;
}

// The sound a capture holds from the played signal's first sample to its last.
std::vector<float> SoundOf(const std::vector<float> &captured, const std::vector<float> &played) {
    auto first = std::find(captured.begin(), captured.end(), played.front());
    auto last = std::find(std::make_reverse_iterator(captured.end()),
                          std::make_reverse_iterator(first), played.back());
    std::vector<float> sound;
    std::copy_if(first, last.base(), std::back_inserter(sound),
                 [](float sample) { return sample != 0; });
    return sound;
}

// Whether sound holds samples of played, whose samples are all distinct, in their order and
// each at most once; where it strays if not.
::testing::AssertionResult FollowsInOrder(const std::vector<float> &sound,
                                          const std::vector<float> &played) {
    auto next = played.begin();
    for (size_t index = 0; index < sound.size(); ++index) {
        next = std::find(next, played.end(), sound[index]);
        if (next == played.end())
            return ::testing::AssertionFailure()
                   << "sample " << index << " (" << sound[index] * 65536
                   << " in steps of 1/65536) is out of order, repeated or never played";
        ++next;
    }
    return ::testing::AssertionSuccess();
}

// Whether played, which holds no zero sample, appears in captured in order, each sample
// exactly once. Silence within it is passed over: a player that falls behind on a loaded
// machine makes the server insert some, and silence tells nothing about the capture. On a
// mismatch it says where the sequence broke and what came instead.
::testing::AssertionResult PlayedInOrder(const std::vector<float> &captured,
                                         const std::vector<float> &played) {
    const std::vector<float> sound = SoundOf(captured, played);
    if (::testing::AssertionResult inOrder = FollowsInOrder(sound, played); !inOrder)
        return inOrder;
    if (sound.size() == played.size())
        return ::testing::AssertionSuccess();
    const size_t matched =
        std::mismatch(sound.begin(), sound.end(), played.begin(), played.end()).first -
        sound.begin();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "in order for " << matched << " of " << played.size() << " samples; then";
    for (size_t got = matched; got < sound.size() && got < matched + 8; ++got)
        failure << " " << sound[got] * 65536;
    return failure << " instead of " << played[matched] * 65536 << " (in steps of 1/65536)";
}

// How many frames of ramp (a Ramp: the first channel rises frame by frame) were played before the
// first one that captured holds followed by its successor; all of them when none came. A lone
// value that only happens to equal a frame of the ramp does not count.
size_t FramesBeforeTheFirstCaptured(const std::vector<float> &captured,
                                    const std::vector<float> &ramp, unsigned channels = 2) {
    std::vector<float> rising;
    for (size_t sample = 0; sample < ramp.size(); sample += channels)
        rising.push_back(ramp[sample]);
    for (size_t sample = 0; sample + channels < captured.size(); sample += channels) {
        auto found = std::lower_bound(rising.begin(), rising.end(), captured[sample]);
        if (found != rising.end() && *found == captured[sample] && found + 1 != rising.end() &&
            captured[sample + channels] == *(found + 1))
            return static_cast<size_t>(found - rising.begin());
    }
    return rising.size();
}

// Whether the newest packet holds value: cheap enough to ask after every packet.
bool NewestHolds(const std::vector<Packet> &packets, float value) {
    return !packets.empty() &&
           std::find(packets.back().samples.begin(), packets.back().samples.end(), value) !=
               packets.back().samples.end();
}

// The signal between 100 ms of silence on either side: a server may render the first moments of a
// new stream over what the sink's monitor has already delivered, and may keep the last few
// frames of a stream until more come.
std::vector<float> Padded(const std::vector<float> &signal, unsigned channels = 2) {
    std::vector<float> padded = Silence(4800, channels);
    padded.insert(padded.end(), signal.begin(), signal.end());
    std::vector<float> tail = Silence(4800, channels);
    padded.insert(padded.end(), tail.begin(), tail.end());
    return padded;
}

// Polls GetNextPacketSize, as the capture worker does, until it fails; the result, or S_OK
// on time-out.
HRESULT PollUntilFailure(IAudioCaptureClient *capture) {
    const Clock::time_point deadline = Clock::now() + kDeliveryTimeout;
    while (Clock::now() < deadline) {
        UINT32 frames = 0;
        HRESULT hr = capture->GetNextPacketSize(&frames);
        if (hr != S_OK)
            return hr;
        BYTE *data = nullptr;
        DWORD flags = 0;
        if (frames != 0 && capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr) == S_OK)
            capture->ReleaseBuffer(frames);
        else
            std::this_thread::sleep_for(kPollInterval);
    }
    return S_OK;
}

#define ASSERT_SERVER_READY(server) ASSERT_TRUE((server).Ready()) << (server).Log()

TEST(PulseCoreAudio, MixFormatIsFloatAtTheDefaultSinksRateAndChannels) {
    AudioServer server;
    ASSERT_SERVER_READY(server);
    struct Case {
        const char *sink;
        unsigned rate;
        unsigned channels;
    };
    for (Case sink : {Case{AudioServer::kSinkName, 48000, 2}, Case{"mono", 44100, 1},
                      Case{"surround", 96000, 6}}) {
        SCOPED_TRACE(sink.sink);
        if (sink.sink != std::string(AudioServer::kSinkName)) {
            ASSERT_TRUE(server.AddSink(sink.sink, sink.rate, sink.channels));
            ASSERT_TRUE(server.SetDefaultSink(sink.sink));
        }
        Ref<IMMDeviceEnumerator> enumerator = NewEnumerator();
        Ref<IMMDevice> device;
        Ref<IAudioClient> client;
        ASSERT_EQ(DefaultEndpoint(enumerator.get(), device), S_OK);
        ASSERT_EQ(ActivateClient(device.get(), client), S_OK);
        WAVEFORMATEX format{};
        ASSERT_EQ(MixFormat(client.get(), format), S_OK);
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
        EXPECT_EQ(format.nChannels, sink.channels);
        EXPECT_EQ(format.nSamplesPerSec, sink.rate);
        EXPECT_EQ(format.wBitsPerSample, 32);
        EXPECT_EQ(format.nBlockAlign, 4 * sink.channels);
        EXPECT_EQ(format.nAvgBytesPerSec, 4 * sink.channels * sink.rate);
        EXPECT_EQ(format.cbSize, 0);
    }
}

TEST(PulseCoreAudio, NoServerOrNoDefaultSinkIsNotFound) {
    AudioServer server;
    ASSERT_SERVER_READY(server);
    Ref<IMMDeviceEnumerator> standing = NewEnumerator();
    Ref<IMMDevice> device;
    ASSERT_EQ(DefaultEndpoint(standing.get(), device), S_OK);
    ASSERT_NE(device, nullptr);

    ASSERT_TRUE(server.RemoveSink(AudioServer::kSinkName));
    ASSERT_TRUE(server.WaitForDefaultSink(""));
    EXPECT_EQ(DefaultEndpoint(standing.get(), device), E_NOTFOUND);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(DefaultEndpoint(NewEnumerator().get(), device), E_NOTFOUND);

    server.Kill();
    EXPECT_EQ(DefaultEndpoint(standing.get(), device), E_NOTFOUND);
    EXPECT_EQ(DefaultEndpoint(NewEnumerator().get(), device), E_NOTFOUND);
    EXPECT_EQ(device, nullptr);

    // An enumerator finds the server again once it is back.
    ASSERT_TRUE(server.Restart()) << server.Log();
    EXPECT_EQ(DefaultEndpoint(standing.get(), device), S_OK);
    EXPECT_NE(device, nullptr);
}

class PulseCoreAudioCapture : public ::testing::TestWithParam<AudioServer::Kind> {};

TEST_P(PulseCoreAudioCapture, LoopbackDeliversThePlayedSamplesInOrder) {
    AudioServer server(GetParam());
    ASSERT_SERVER_READY(server);
    Loopback loopback;
    ASSERT_TRUE(OpenLoopback(loopback));
    AudioPlayer player(48000, 2, {}, AudioPlayer::kWholeSignalAhead);
    ASSERT_TRUE(player.Ready());

    // The loopback stream lets an idle sink sleep, and PipeWire links it only once the sink runs,
    // which may take a while on a loaded machine: a lead-in of silence wakes the sink, and the
    // ramp is queued behind it once the capture delivers.
    player.Play(Silence(24000, 2));
    std::vector<Packet> packets;
    ASSERT_TRUE(CaptureUntil(loopback.capture.get(), loopback.format, packets,
                             [](const std::vector<Packet> &got) { return !got.empty(); }))
        << server.Log();

    // Half a second of distinct frames, left and right mirrored.
    const std::vector<float> ramp = Ramp(24000, 2);
    player.Play(Padded(ramp));
    ASSERT_TRUE(
        CaptureUntil(loopback.capture.get(), loopback.format, packets,
                     [&](const std::vector<Packet> &got) { return NewestHolds(got, ramp.back()); }))
        << server.Log();
    // PulseAudio's server keeps everything a stream was given: there every sample arrives.
    // PipeWire's drops whole cycles (256 frames each) of a recording whenever its clients are
    // held up, without marking a hole: with a build beside it, a bare recording of the same
    // monitor lost up to 23 % of this ramp, at other places than the capture. There what
    // arrives must be in order, and at least half of it.
    if (GetParam() == AudioServer::Kind::PulseAudio) {
        EXPECT_TRUE(PlayedInOrder(Samples(packets), ramp));
    } else {
        const std::vector<float> sound = SoundOf(Samples(packets), ramp);
        EXPECT_TRUE(FollowsInOrder(sound, ramp));
        EXPECT_GE(sound.size(), ramp.size() / 2);
    }
    // Fragments of about 5 ms, whatever the server's own default.
    for (const Packet &packet : packets)
        ASSERT_LE(packet.samples.size() / 2, 480u);
}

TEST_P(PulseCoreAudioCapture, ZerosAreOrdinaryDataAndOnlyAHoleIsMarked) {
    AudioServer server(GetParam());
    ASSERT_SERVER_READY(server);
    Loopback loopback;
    ASSERT_TRUE(OpenLoopback(loopback));
    AudioPlayer player(48000, 2, {}, AudioPlayer::kWholeSignalAhead);
    ASSERT_TRUE(player.Ready());

    // Exact zeros an application plays, a tone, and exact zeros again.
    const std::vector<float> tone = Sine(9600, 2, 48000, 440, 0.5f);
    player.Play(Padded(tone));
    std::vector<Packet> packets;
    ASSERT_TRUE(CaptureUntil(loopback.capture.get(), loopback.format, packets,
                             [](const std::vector<Packet> &got) {
                                 return !got.empty() && got.back().digitalZeros &&
                                        std::any_of(got.begin(), got.end(),
                                                    [](const Packet &packet) {
                                                        return !packet.digitalZeros;
                                                    });
                             }))
        << server.Log();
    size_t zeros = 0;
    for (const Packet &packet : packets) {
        EXPECT_EQ(packet.flags & AUDCLNT_BUFFERFLAGS_SILENT, 0u);
        // A hole comes as zeros marked as a break; nothing else is marked.
        if (packet.flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY)
            EXPECT_TRUE(packet.digitalZeros);
        else
            EXPECT_EQ(packet.flags, 0u);
        zeros += packet.digitalZeros && packet.flags == 0;
    }
    EXPECT_GT(zeros, 0u);
}

// The stream opens and starts while its sink sleeps, leaves the sink asleep, delivers what is
// played once the sink wakes, and lets it sleep again when the sound ends. Of the sound played
// from the waking on, at most the first kWakeLossBoundFrames may be lost. PulseAudio renders a
// sink a little ahead (the 5 ms the stream asks for); when a new player's sound comes it rewinds
// the sink to mix it in at once, and the monitor, which has handed on what it rendered ahead,
// skips as much of the sound rendered again: exactly the bytes rewound, 10 ms (two rewinds) on
// the stream's first waking and under 5 ms on the next, up to 15 ms under ThreadSanitizer beside
// busy loops. PipeWire loses nothing. From there on the sound comes as any other sound does.
TEST_P(PulseCoreAudioCapture, TheSinkSleepsWhileNothingPlaysAndTheStreamFollowsItsWaking) {
    AudioServer server(GetParam(), 48000, 2, 1);
    ASSERT_SERVER_READY(server);
    ASSERT_TRUE(server.WaitForSinkSuspended(AudioServer::kSinkName, true)) << server.Log();
    Loopback loopback;
    ASSERT_TRUE(OpenLoopback(loopback));
    UINT32 frames = 1;
    EXPECT_EQ(loopback.capture->GetNextPacketSize(&frames), S_OK);
    EXPECT_EQ(frames, 0u);

    for (size_t first : {size_t{1}, size_t{100000}}) {
        SCOPED_TRACE(first);
        {
            AudioPlayer player(48000, 2, {}, AudioPlayer::kWholeSignalAhead);
            ASSERT_TRUE(player.Ready());
            // The sound starts with the ramp: its first frame is the first one after the waking.
            const std::vector<float> ramp = Ramp(kWakeRampFrames, 2, first);
            std::vector<float> sound = ramp;
            const std::vector<float> tail = Silence(4800, 2);
            sound.insert(sound.end(), tail.begin(), tail.end());
            player.Play(sound);
            std::vector<Packet> packets;
            ASSERT_TRUE(CaptureUntil(
                loopback.capture.get(), loopback.format, packets,
                [&](const std::vector<Packet> &got) { return NewestHolds(got, ramp.back()); }))
                << server.Log();
            const std::vector<float> captured = Samples(packets);
            const size_t lost = FramesBeforeTheFirstCaptured(captured, ramp);
            EXPECT_LE(lost, kWakeLossBoundFrames) << lost / 48.0 << " ms lost after the waking";
            // From there on the sound comes in order. At least half of it: on a loaded machine
            // either server may drop whole cycles anywhere in a stream (PipeWire's lost up to
            // 23 % of a half-second ramp for a bare recording beside a build).
            const std::vector<float> rest(ramp.begin() + static_cast<ptrdiff_t>(2 * lost),
                                          ramp.end());
            const std::vector<float> heard = SoundOf(captured, rest);
            EXPECT_TRUE(FollowsInOrder(heard, rest));
            EXPECT_GE(heard.size(), rest.size() / 2);
            ASSERT_TRUE(player.WaitUntilPlayed(kDeliveryTimeout));
        }
        // The player is gone; the started stream alone does not keep the sink awake.
        ASSERT_TRUE(server.WaitForSinkSuspended(AudioServer::kSinkName, true)) << server.Log();
        // What the idle sink played until it slept (a second of zeros) fills the stream's
        // buffer; taken now, as a capture reading all along would have. Left there, it would
        // leave the next sound no room while this thread is slow to read, and the server drops
        // what finds no room.
        std::vector<Packet> rest;
        ASSERT_TRUE(CaptureUntil(loopback.capture.get(), loopback.format, rest,
                                 NothingCameFor(kQuietInterval)));
    }
    EXPECT_EQ(loopback.client->Stop(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseCoreAudioCapture,
                         ::testing::Values(AudioServer::Kind::PulseAudio,
                                           AudioServer::Kind::PipeWire),
                         [](const ::testing::TestParamInfo<AudioServer::Kind> &info) {
                             return KindName(info.param);
                         });

TEST(PulseCoreAudio, HeldPacketStaysValidUntilReleasedEvenWhenTheServerDies) {
    AudioServer server;
    ASSERT_SERVER_READY(server);
    Loopback loopback;
    ASSERT_TRUE(OpenLoopback(loopback));
    AudioPlayer player;
    ASSERT_TRUE(player.Ready());
    player.Play(Padded(Sine(48000, 2, 48000, 440, 0.5f)));

    // Hold the first packet that carries sound.
    IAudioCaptureClient *capture = loopback.capture.get();
    BYTE *data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    const Clock::time_point deadline = Clock::now() + kDeliveryTimeout;
    for (;;) {
        ASSERT_LT(Clock::now(), deadline) << "no sound arrived";
        UINT32 next = 0;
        ASSERT_EQ(capture->GetNextPacketSize(&next), S_OK);
        if (next == 0) {
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        ASSERT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
        if (!AllZeroBytes(data, size_t{frames} * loopback.format.nBlockAlign))
            break;
        ASSERT_EQ(capture->ReleaseBuffer(frames), S_OK);
    }
    const size_t bytes = size_t{frames} * loopback.format.nBlockAlign;
    const std::vector<BYTE> copy(data, data + bytes);

    // While more sound is played and the stream is asked about, the packet stays as it was and
    // stays the next one.
    const size_t written = player.FramesWritten();
    const Clock::time_point playing = Clock::now() + kDeliveryTimeout;
    while (player.FramesWritten() < written + 4800 && Clock::now() < playing) {
        UINT32 next = 0;
        EXPECT_EQ(capture->GetNextPacketSize(&next), S_OK);
        EXPECT_EQ(next, frames);
        std::this_thread::sleep_for(kPollInterval);
    }
    BYTE *again = nullptr;
    UINT32 againFrames = 0;
    EXPECT_EQ(capture->GetBuffer(&again, &againFrames, &flags, nullptr, nullptr),
              AUDCLNT_E_OUT_OF_ORDER);
    EXPECT_EQ(std::memcmp(data, copy.data(), bytes), 0);

    // Not even the server's death may take the memory away or hold up the release.
    server.Kill();
    EXPECT_EQ(std::memcmp(data, copy.data(), bytes), 0);
    EXPECT_EQ(capture->ReleaseBuffer(frames), S_OK);
    EXPECT_LT(PollUntilFailure(capture), 0);
}

enum class Failure { ServerKilled, SinkRemoved };

const char *FailureName(Failure failure) {
    return failure == Failure::ServerKilled ? "ServerKilled" : "SinkRemoved";
}

void PrintTo(Failure failure, std::ostream *out) {
    *out << FailureName(failure);
}

class PulseCoreAudioFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(PulseCoreAudioFailure, EveryCallFailsAfterwardsAndReleaseLeavesNothingBehind) {
    AudioServer server;
    ASSERT_SERVER_READY(server);
    // Another sink the server could move the stream to.
    ASSERT_TRUE(server.AddSink("other", 44100, 2));
    const ProcessFootprint before = CurrentFootprint();
    {
        Loopback loopback;
        ASSERT_TRUE(OpenLoopback(loopback));
        std::vector<Packet> packets;
        ASSERT_TRUE(CaptureUntil(loopback.capture.get(), loopback.format, packets,
                                 [](const std::vector<Packet> &got) { return !got.empty(); }));

        if (GetParam() == Failure::ServerKilled)
            server.Kill();
        else
            ASSERT_TRUE(server.RemoveSink(AudioServer::kSinkName));
        const HRESULT failure = PollUntilFailure(loopback.capture.get());
        EXPECT_EQ(failure, GetParam() == Failure::ServerKilled ? AUDCLNT_E_SERVICE_NOT_RUNNING
                                                               : AUDCLNT_E_DEVICE_INVALIDATED);

        IAudioClient *client = loopback.client.get();
        IAudioCaptureClient *capture = loopback.capture.get();
        UINT32 frames = 0;
        BYTE *data = nullptr;
        DWORD flags = 0;
        void *object = nullptr;
        WAVEFORMATEX *format = nullptr;
        IMMDevice *device = nullptr;
        const std::pair<const char *, std::function<HRESULT()>> calls[] = {
            {"GetNextPacketSize", [&] { return capture->GetNextPacketSize(&frames); }},
            {"GetBuffer",
             [&] { return capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr); }},
            {"ReleaseBuffer", [&] { return capture->ReleaseBuffer(0); }},
            {"GetBufferSize", [&] { return client->GetBufferSize(&frames); }},
            {"GetService", [&] { return client->GetService(IID_IAudioCaptureClient, &object); }},
            {"Start", [&] { return client->Start(); }},
            {"Stop", [&] { return client->Stop(); }},
            {"GetMixFormat", [&] { return client->GetMixFormat(&format); }},
            {"Activate",
             [&] {
                 return loopback.device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, &object);
             }},
            {"GetDefaultAudioEndpoint",
             [&] {
                 return GetParam() == Failure::ServerKilled
                            ? loopback.enumerator->GetDefaultAudioEndpoint(eRender, eConsole,
                                                                           &device)
                            : E_NOTFOUND; // the other sink may serve as the default now
             }},
        };
        for (const auto &[name, call] : calls) {
            SCOPED_TRACE(name);
            HRESULT hr = call();
            EXPECT_LT(hr, 0) << std::hex << hr;
        }
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(format, nullptr);
        EXPECT_EQ(device, nullptr);
        loopback.Release();
    }
    EXPECT_EQ(CurrentFootprint(), before);
}

// A device and an audio client not yet initialised learn of the failure when they next ask the
// server about their sink, and name it: the server gone, or the sink gone.
TEST_P(PulseCoreAudioFailure, SinkQueriesNameTheFailure) {
    AudioServer server;
    ASSERT_SERVER_READY(server);
    Ref<IMMDeviceEnumerator> enumerator = NewEnumerator();
    Ref<IMMDevice> device;
    ASSERT_EQ(DefaultEndpoint(enumerator.get(), device), S_OK);
    Ref<IAudioClient> client;
    ASSERT_EQ(ActivateClient(device.get(), client), S_OK);
    WAVEFORMATEX format{};
    ASSERT_EQ(MixFormat(client.get(), format), S_OK);

    if (GetParam() == Failure::ServerKilled)
        server.Kill();
    else
        ASSERT_TRUE(server.RemoveSink(AudioServer::kSinkName));
    const HRESULT expected = GetParam() == Failure::ServerKilled ? AUDCLNT_E_SERVICE_NOT_RUNNING
                                                                 : AUDCLNT_E_DEVICE_INVALIDATED;

    Ref<IAudioClient> another;
    EXPECT_EQ(ActivateClient(device.get(), another), expected);
    EXPECT_EQ(another, nullptr);
    WAVEFORMATEX unchanged{};
    EXPECT_EQ(MixFormat(client.get(), unchanged), expected);
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, kHundredMs,
                                 0, &format, nullptr),
              expected);
}

INSTANTIATE_TEST_SUITE_P(Failures, PulseCoreAudioFailure,
                         ::testing::Values(Failure::ServerKilled, Failure::SinkRemoved),
                         [](const ::testing::TestParamInfo<Failure> &info) {
                             return FailureName(info.param);
                         });

TEST(PulseCoreAudio, StreamStaysOnItsSinkWhenTheDefaultChanges) {
    AudioServer server;
    ASSERT_SERVER_READY(server);
    Loopback loopback;
    ASSERT_TRUE(OpenLoopback(loopback));
    ASSERT_TRUE(server.AddSink("other", 48000, 2));
    ASSERT_TRUE(server.SetDefaultSink("other"));

    // Sound on the new default sink, then a marker on the stream's own sink.
    const std::vector<float> elsewhere = Ramp(4800, 2, 1);
    const std::vector<float> marker = Ramp(4800, 2, 100000);
    AudioPlayer onDefault;
    ASSERT_TRUE(onDefault.Ready());
    onDefault.Play(Padded(elsewhere));
    ASSERT_TRUE(onDefault.WaitUntilPlayed(kDeliveryTimeout));
    AudioPlayer onOwnSink(48000, 2, AudioServer::kSinkName, AudioPlayer::kWholeSignalAhead);
    ASSERT_TRUE(onOwnSink.Ready());
    onOwnSink.Play(Padded(marker));

    std::vector<Packet> packets;
    ASSERT_TRUE(CaptureUntil(
        loopback.capture.get(), loopback.format, packets,
        [&](const std::vector<Packet> &got) { return NewestHolds(got, marker.back()); }));
    const std::vector<float> captured = Samples(packets);
    EXPECT_TRUE(PlayedInOrder(captured, marker));
    for (float sample : captured)
        ASSERT_TRUE(sample == 0 || std::abs(sample) >= marker.front()) << sample;
}

TEST(PulseCoreAudio, BufferDurationBoundsTheDataHeld) {
    AudioServer server;
    ASSERT_SERVER_READY(server);
    struct Case {
        REFERENCE_TIME duration;
        UINT32 frames; // at 48 kHz
    };
    // Nothing shorter than two 5 ms fragments.
    for (Case bound : {Case{kHundredMs, 4800}, Case{kHundredMs / 2, 2400}, Case{0, 480}}) {
        SCOPED_TRACE(bound.duration);
        Loopback loopback;
        ASSERT_TRUE(OpenLoopback(loopback, false, bound.duration));
        UINT32 bufferFrames = 0;
        ASSERT_EQ(loopback.client->GetBufferSize(&bufferFrames), S_OK);
        EXPECT_EQ(bufferFrames, bound.frames);
    }

    Loopback loopback;
    ASSERT_TRUE(OpenLoopback(loopback, true, kHundredMs));
    UINT32 bufferFrames = 0;
    ASSERT_EQ(loopback.client->GetBufferSize(&bufferFrames), S_OK);
    std::vector<Packet> packets;
    ASSERT_TRUE(CaptureUntil(loopback.capture.get(), loopback.format, packets,
                             [](const std::vector<Packet> &got) { return !got.empty(); }));
    // Half a second of sound that nobody takes.
    AudioPlayer player;
    ASSERT_TRUE(player.Ready());
    player.Play(Padded(Ramp(24000, 2)));
    ASSERT_TRUE(player.WaitUntilPlayed(kDeliveryTimeout));
    size_t held = 0;
    UINT32 frames = 0;
    ASSERT_EQ(loopback.capture->GetNextPacketSize(&frames), S_OK);
    while (frames != 0) {
        BYTE *data = nullptr;
        DWORD flags = 0;
        ASSERT_EQ(loopback.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
        held += frames;
        ASSERT_EQ(loopback.capture->ReleaseBuffer(frames), S_OK);
        ASSERT_EQ(loopback.capture->GetNextPacketSize(&frames), S_OK);
    }
    // At most a buffer's worth on the server's side and one on this side: far less than what
    // was played.
    EXPECT_GT(held, 0u);
    EXPECT_LE(held, 2 * bufferFrames);
}

// The stream is set up uncorked, so that it runs as soon as the server has it; what it records
// before the first Start is not handed over.
TEST(PulseCoreAudio, NothingIsHandedOverBeforeStart) {
    AudioServer server;
    ASSERT_SERVER_READY(server);
    Loopback loopback;
    ASSERT_TRUE(OpenLoopback(loopback, false));
    {
        AudioPlayer player;
        ASSERT_TRUE(player.Ready());
        player.Play(Padded(Sine(9600, 2, 48000, 440, 0.5f)));
        ASSERT_TRUE(player.WaitUntilPlayed(kDeliveryTimeout));
    }
    for (int look = 0; look < 10; ++look) {
        UINT32 frames = 1;
        ASSERT_EQ(loopback.capture->GetNextPacketSize(&frames), S_OK);
        ASSERT_EQ(frames, 0u) << "look " << look;
        std::this_thread::sleep_for(kPollInterval);
    }
    ASSERT_EQ(loopback.client->Start(), S_OK);
    std::vector<Packet> packets;
    EXPECT_TRUE(CaptureUntil(loopback.capture.get(), loopback.format, packets,
                             [](const std::vector<Packet> &got) { return !got.empty(); }));
}

TEST(PulseCoreAudio, StopAndStartWhileAPacketIsHeldTakeEffectAtItsRelease) {
    AudioServer server;
    ASSERT_SERVER_READY(server);
    Loopback loopback;
    ASSERT_TRUE(OpenLoopback(loopback));
    std::vector<Packet> packets;
    ASSERT_TRUE(CaptureUntil(loopback.capture.get(), loopback.format, packets,
                             [](const std::vector<Packet> &got) { return !got.empty(); }));
    UINT32 frames = 0;
    const Clock::time_point deadline = Clock::now() + kDeliveryTimeout;
    while (frames == 0 && Clock::now() < deadline) {
        ASSERT_EQ(loopback.capture->GetNextPacketSize(&frames), S_OK);
        std::this_thread::sleep_for(kPollInterval);
    }
    ASSERT_NE(frames, 0u);
    BYTE *data = nullptr;
    DWORD flags = 0;
    ASSERT_EQ(loopback.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
    EXPECT_EQ(loopback.client->Stop(), S_OK);
    EXPECT_EQ(loopback.client->Start(), S_OK);
    EXPECT_EQ(loopback.client->Stop(), S_OK);
    EXPECT_EQ(loopback.capture->ReleaseBuffer(frames), S_OK);
    EXPECT_EQ(loopback.client->Start(), S_OK);

    AudioPlayer player(48000, 2, {}, AudioPlayer::kWholeSignalAhead);
    ASSERT_TRUE(player.Ready());
    const std::vector<float> ramp = Ramp(4800, 2);
    player.Play(Padded(ramp));
    ASSERT_TRUE(CaptureUntil(
        loopback.capture.get(), loopback.format, packets,
        [&](const std::vector<Packet> &got) { return NewestHolds(got, ramp.back()); }));
    EXPECT_TRUE(PlayedInOrder(Samples(packets), ramp));
}

TEST(PulseCoreAudio, CallsOutOfOrderAndUnservedRequestsAreRefused) {
    AudioServer server;
    ASSERT_SERVER_READY(server);
    Ref<IMMDeviceEnumerator> enumerator = NewEnumerator();
    IMMDevice *none = nullptr;
    EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &none), E_NOTFOUND);
    EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eAll, eConsole, &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
    Ref<IMMDevice> device;
    ASSERT_EQ(DefaultEndpoint(enumerator.get(), device), S_OK);
    void *object = nullptr;
    EXPECT_EQ(device->Activate(IID_IAudioCaptureClient, CLSCTX_ALL, nullptr, &object),
              E_NOINTERFACE);
    Ref<IAudioClient> client;
    ASSERT_EQ(ActivateClient(device.get(), client), S_OK);
    WAVEFORMATEX mix{};
    ASSERT_EQ(MixFormat(client.get(), mix), S_OK);

    UINT32 frames = 0;
    EXPECT_EQ(client->GetBufferSize(&frames), AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(client->GetService(IID_IAudioCaptureClient, &object), AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(client->Stop(), AUDCLNT_E_NOT_INITIALIZED);

    WAVEFORMATEX pcm = mix;
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = 2 * pcm.nChannels;
    WAVEFORMATEX misaligned = mix;
    misaligned.nBlockAlign = 2;
    struct Request {
        const char *what;
        AUDCLNT_SHAREMODE mode;
        DWORD flags;
        REFERENCE_TIME periodicity;
        const WAVEFORMATEX *format;
        HRESULT expected;
    };
    for (const Request &request : {
             Request{"exclusive", AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_LOOPBACK, 0,
                     &mix, E_INVALIDARG},
             Request{"render stream", AUDCLNT_SHAREMODE_SHARED, 0, 0, &mix, E_INVALIDARG},
             Request{"periodicity", AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK,
                     kHundredMs, &mix, E_INVALIDARG},
             Request{"no format", AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 0,
                     nullptr, E_POINTER},
             Request{"integer format", AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 0,
                     &pcm, AUDCLNT_E_UNSUPPORTED_FORMAT},
             Request{"frame size", AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 0,
                     &misaligned, AUDCLNT_E_UNSUPPORTED_FORMAT},
             Request{"mix format", AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 0, &mix,
                     S_OK},
             Request{"again", AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 0, &mix,
                     AUDCLNT_E_ALREADY_INITIALIZED},
         }) {
        SCOPED_TRACE(request.what);
        EXPECT_EQ(client->Initialize(request.mode, request.flags, kHundredMs, request.periodicity,
                                     request.format, nullptr),
                  request.expected);
    }

    EXPECT_EQ(client->GetService(IID_IAudioClient, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(client->GetService(IID_IAudioCaptureClient, &object), S_OK);
    Ref<IAudioCaptureClient> capture(static_cast<IAudioCaptureClient *>(object));
    EXPECT_EQ(client->Stop(), S_FALSE);
    EXPECT_EQ(client->Start(), S_OK);
    EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_STOPPED);

    EXPECT_EQ(capture->ReleaseBuffer(0), AUDCLNT_E_OUT_OF_ORDER);
    const Clock::time_point deadline = Clock::now() + kDeliveryTimeout;
    while (frames == 0 && Clock::now() < deadline) {
        ASSERT_EQ(capture->GetNextPacketSize(&frames), S_OK);
        std::this_thread::sleep_for(kPollInterval);
    }
    ASSERT_NE(frames, 0u);
    BYTE *data = nullptr;
    DWORD flags = 0;
    ASSERT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
    EXPECT_EQ(capture->ReleaseBuffer(frames + 1), AUDCLNT_E_INVALID_SIZE);
    // Releasing nothing keeps the packet as the next one.
    EXPECT_EQ(capture->ReleaseBuffer(0), S_OK);
    BYTE *same = nullptr;
    UINT32 sameFrames = 0;
    ASSERT_EQ(capture->GetBuffer(&same, &sameFrames, &flags, nullptr, nullptr), S_OK);
    EXPECT_EQ(same, data);
    EXPECT_EQ(sameFrames, frames);
    EXPECT_EQ(capture->ReleaseBuffer(frames), S_OK);
    EXPECT_EQ(capture->ReleaseBuffer(frames), AUDCLNT_E_OUT_OF_ORDER);
    EXPECT_EQ(client->Stop(), S_OK);
}

} // namespace
