// The audio endpoints against a real private sound server: the default sink as the render
// endpoint, its float mix format, and a loopback stream that hands over what the sink plays.

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/backends.h"
#include "platform/coreaudio.h"
#include "support/audio_player.h"
#include "support/audio_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr REFERENCE_TIME kHundredMs = 1'000'000;
// An idle null sink can take a second or two to deliver its first packet.
constexpr auto kDeliveryTimeout = 10s;
constexpr auto kPollInterval = 5ms;

struct Releaser {
    template <typename T> void operator()(T *object) const { object->Release(); }
};
template <typename T> using Ref = std::unique_ptr<T, Releaser>;

struct FormatBlock {
    void operator()(WAVEFORMATEX *format) const { CoTaskMemFree(format); }
};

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
                                        REFERENCE_TIME duration = kHundredMs) {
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

std::vector<float> Samples(const std::vector<Packet> &packets) {
    std::vector<float> samples;
    for (const Packet &packet : packets)
        samples.insert(samples.end(), packet.samples.begin(), packet.samples.end());
    return samples;
}

// The frames of played found in order, each exactly once, within captured (surrounded by
// silence or other signals): where the first one starts, or npos.
size_t FindInOrder(const std::vector<float> &captured, const std::vector<float> &played) {
    auto at = std::search(captured.begin(), captured.end(), played.begin(), played.end());
    return at == captured.end() ? std::string::npos : static_cast<size_t>(at - captured.begin());
}

bool Contains(const std::vector<Packet> &packets, const std::vector<float> &played) {
    return FindInOrder(Samples(packets), played) != std::string::npos;
}

// Whether the newest packet holds value: cheap enough to ask after every packet.
bool NewestHolds(const std::vector<Packet> &packets, float value) {
    return !packets.empty() &&
           std::find(packets.back().samples.begin(), packets.back().samples.end(), value) !=
               packets.back().samples.end();
}

// signal between 100 ms of silence on either side: a server may render the first moments of a
// new stream over what the sink's monitor has already delivered, and may keep the last few
// frames of a stream until more come.
std::vector<float> Padded(const std::vector<float> &signal, unsigned channels = 2) {
    std::vector<float> padded = Silence(4800, channels);
    padded.insert(padded.end(), signal.begin(), signal.end());
    std::vector<float> tail = Silence(4800, channels);
    padded.insert(padded.end(), tail.begin(), tail.end());
    return padded;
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
    AudioPlayer player;
    ASSERT_TRUE(player.Ready());

    // Half a second of distinct frames, left and right mirrored.
    const std::vector<float> ramp = Ramp(24000, 2);
    player.Play(Padded(ramp));
    std::vector<Packet> packets;
    ASSERT_TRUE(
        CaptureUntil(loopback.capture.get(), loopback.format, packets,
                     [&](const std::vector<Packet> &got) { return NewestHolds(got, ramp.back()); }))
        << server.Log();
    EXPECT_NE(FindInOrder(Samples(packets), ramp), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseCoreAudioCapture,
                         ::testing::Values(AudioServer::Kind::PulseAudio,
                                           AudioServer::Kind::PipeWire),
                         [](const ::testing::TestParamInfo<AudioServer::Kind> &info) {
                             return info.param == AudioServer::Kind::PulseAudio ? "PulseAudio"
                                                                                : "PipeWire";
                         });

TEST(PulseCoreAudio, OnlyPacketsOfDigitalZerosAreFlaggedSilent) {
    AudioServer server;
    ASSERT_SERVER_READY(server);
    Loopback loopback;
    ASSERT_TRUE(OpenLoopback(loopback));
    AudioPlayer player;
    ASSERT_TRUE(player.Ready());

    const std::vector<float> tone = Sine(9600, 2, 48000, 440, 0.5f);
    player.Play(Padded(tone));
    std::vector<Packet> packets;
    ASSERT_TRUE(CaptureUntil(
        loopback.capture.get(), loopback.format, packets,
        [&](const std::vector<Packet> &got) { return got.size() > 4 && Contains(got, tone); }));
    size_t silent = 0;
    for (const Packet &packet : packets) {
        EXPECT_EQ((packet.flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0, packet.digitalZeros);
        silent += packet.digitalZeros;
    }
    EXPECT_GT(silent, 0u);
    EXPECT_LT(silent, packets.size());
}

} // namespace
