// Latency of the Windows build under Wine: from a jump written into the default sink to "on" at
// the controller, over many jumps, beside the floor: a bare loopback recorder on the same sink,
// polled the same way (a 5 ms sleep, then every packet that is ready), in the same process. The
// jumps are rendered by this program through the same audio service, on a private sound server;
// the controller is the test programs' scripted one. What it measures is Wine's WASAPI on
// PulseAudio, not Windows.
//   bench_wine_latency.exe [--jumps=N]     (200 unless given), in a session with a runtime folder
//   of its own (tools/wine-root.sh), where it starts its sound server

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/loopback_capture.h"
#include "run/run_controller.h"
#include "run/run_state.h"
#include "service_hooks.h"
#include "sound_server.h"
#include "spread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;
constexpr DWORD kPollMs = 5;
constexpr auto kJumpSpacing = std::chrono::milliseconds(400); // past a pulse and a second one
constexpr size_t kBurstFrames = 240;                          // 5 ms of full-scale swings
constexpr auto kMatchWindow = std::chrono::milliseconds(300);

std::atomic<bool> g_going{true};

struct Stream {
    IMMDeviceEnumerator *enumerator = nullptr;
    IMMDevice *device = nullptr;
    IAudioClient *client = nullptr;
    WAVEFORMATEX *format = nullptr;

    bool Open(DWORD flags, REFERENCE_TIME duration) {
        return CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void **>(&enumerator)) == S_OK &&
               enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device) == S_OK &&
               device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                reinterpret_cast<void **>(&client)) == S_OK &&
               client->GetMixFormat(&format) == S_OK &&
               client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, duration, 0, format, nullptr) ==
                   S_OK;
    }
    ~Stream() {
        CoTaskMemFree(format);
        if (client)
            client->Release();
        if (device)
            device->Release();
        if (enumerator)
            enumerator->Release();
    }
};

// The floor: the times at which a bare loopback recorder first held each loud packet.
std::mutex g_seenLock;
std::vector<Clock::time_point> g_seen;

void RecordFloor(std::atomic<bool> &ready) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        Stream stream;
        IAudioCaptureClient *capture = nullptr;
        if (stream.Open(AUDCLNT_STREAMFLAGS_LOOPBACK, 1000000) &&
            stream.client->GetService(__uuidof(IAudioCaptureClient),
                                      reinterpret_cast<void **>(&capture)) == S_OK &&
            stream.client->Start() == S_OK) {
            ready = true;
            const UINT32 channels = stream.format->nChannels;
            while (g_going) {
                SleepEx(kPollMs, FALSE);
                UINT32 frames = 0;
                capture->GetNextPacketSize(&frames);
                while (frames != 0) {
                    BYTE *data = nullptr;
                    DWORD flags = 0;
                    if (capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr) != S_OK)
                        break;
                    const auto now = Clock::now();
                    const float *samples = reinterpret_cast<const float *>(data);
                    bool loud = false;
                    for (UINT32 i = 0; i < frames && !loud && !(flags & AUDCLNT_BUFFERFLAGS_SILENT);
                         ++i)
                        loud = std::fabs(samples[i * channels]) > 0.9f;
                    if (loud) {
                        std::lock_guard<std::mutex> hold(g_seenLock);
                        g_seen.push_back(now);
                    }
                    capture->ReleaseBuffer(frames);
                    if (capture->GetNextPacketSize(&frames) != S_OK)
                        break;
                }
            }
            stream.client->Stop();
        }
        if (capture)
            capture->Release();
    }
    CoUninitialize();
}

// Renders silence with a burst of full-scale swings every kJumpSpacing, and returns the time each
// burst was handed to the audio service.
std::vector<Clock::time_point> RenderJumps(int jumps) {
    std::vector<Clock::time_point> written;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        Stream stream;
        IAudioRenderClient *render = nullptr;
        UINT32 bufferFrames = 0;
        if (stream.Open(0, 200000) && stream.client->GetBufferSize(&bufferFrames) == S_OK &&
            stream.client->GetService(__uuidof(IAudioRenderClient),
                                      reinterpret_cast<void **>(&render)) == S_OK &&
            stream.client->Start() == S_OK) {
            const UINT32 channels = stream.format->nChannels;
            // Short chunks keep what is queued ahead small: a burst waits behind little silence.
            const UINT32 chunk = kRate / 200;
            // The first jump after the streams have settled; silence after the last until its
            // pulse is over, since stopping drops what is still queued.
            auto next = Clock::now() + std::chrono::seconds(3);
            auto end = Clock::time_point::max();
            while (Clock::now() < end) {
                SleepEx(1, FALSE);
                UINT32 padding = 0;
                if (stream.client->GetCurrentPadding(&padding) != S_OK)
                    break;
                if (padding > chunk)
                    continue;
                const bool burst = Clock::now() >= next && int(written.size()) < jumps;
                const UINT32 frames = burst ? UINT32(kBurstFrames) : chunk;
                BYTE *data = nullptr;
                if (render->GetBuffer(frames, &data) != S_OK)
                    break;
                float *samples = reinterpret_cast<float *>(data);
                std::memset(samples, 0, size_t(frames) * channels * sizeof(float));
                if (burst) {
                    // Odd period: the swing comes at both frame parities.
                    const float swings[] = {1.0f, -1.0f, -1.0f, 1.0f, 0.5f};
                    for (UINT32 i = 0; i < frames; ++i)
                        samples[i * channels] = swings[i % 5];
                }
                render->ReleaseBuffer(frames, 0);
                if (burst) {
                    written.push_back(Clock::now());
                    next += kJumpSpacing;
                    if (int(written.size()) == jumps)
                        end = Clock::now() + kJumpSpacing;
                }
            }
            stream.client->Stop();
        }
        if (render)
            render->Release();
    }
    CoUninitialize();
    return written;
}

// For each write, the delay to the first time in times within the match window; misses counted.
std::vector<double> Delays(const std::vector<Clock::time_point> &written,
                           const std::vector<Clock::time_point> &times, int &missed) {
    std::vector<double> delays;
    missed = 0;
    for (const Clock::time_point &at : written) {
        bool found = false;
        for (const Clock::time_point &seen : times) {
            if (seen >= at && seen - at < kMatchWindow) {
                delays.push_back(std::chrono::duration<double, std::milli>(seen - at).count());
                found = true;
                break;
            }
        }
        if (!found) {
            ++missed;
            std::fprintf(stderr, "missed jump %zu\n", size_t(&at - written.data()));
        }
    }
    return delays;
}

void Print(const char *name, const std::vector<double> &delays, int missed) {
    const Spread spread = SpreadOf(delays);
    std::printf("%-28s p50 %6.2f ms  p95 %6.2f ms  max %6.2f ms  (%zu jumps, %d missed)\n", name,
                spread.p50, spread.p95, spread.max, delays.size(), missed);
}

} // namespace

int main(int argc, char **argv) {
    int jumps = 200;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--jumps=", 8) == 0)
            jumps = std::atoi(argv[i] + 8);

    SoundServer server;
    const std::string failure = server.Start(kRate, kChannels);
    if (!failure.empty()) {
        std::fprintf(stderr, "bench_wine_latency: no sound server: %s\n", failure.c_str());
        return 1;
    }

    std::atomic<bool> floorReady{false};
    std::thread floor(RecordFloor, std::ref(floorReady));
    ProbeMixFormat(nullptr);
    g_runState.running = 1;
    StartWorkers();
    // Both loopback streams open before the first jump.
    for (int i = 0; i < 3000 && !(floorReady && server.RecordingStreams() == 2); ++i)
        SleepEx(10, FALSE);
    if (!floorReady || server.RecordingStreams() != 2) {
        std::fprintf(stderr, "bench_wine_latency: the two loopback streams never opened\n");
        g_going = false;
        floor.join();
        return 1;
    }

    const std::vector<Clock::time_point> written = RenderJumps(jumps);
    g_going = false;
    floor.join();
    g_runState.running = 0;
    StopWorkers();

    std::vector<Clock::time_point> on;
    for (const PadCommand &command : PadCommands())
        if (command.left == 65535)
            on.push_back(command.at);
    std::vector<Clock::time_point> seen;
    {
        std::lock_guard<std::mutex> hold(g_seenLock);
        seen = g_seen;
    }

    int missedOn = 0, missedFloor = 0;
    const std::vector<double> toOn = Delays(written, on, missedOn);
    const std::vector<double> toFloor = Delays(written, seen, missedFloor);
    std::printf("Wine's WASAPI on PulseAudio (not Windows), %u Hz, %u channels, %d jumps\n", kRate,
                kChannels, int(written.size()));
    Print("jump -> \"on\" (Thrumlet)", toOn, missedOn);
    Print("jump -> packet (floor)", toFloor, missedFloor);
    const double over = SpreadOf(toOn).p95 - SpreadOf(toFloor).p95;
    std::printf("p95 over the floor: %.2f ms (goal: at most 5 ms, one poll)\n", over);
    return written.size() == size_t(jumps) && missedOn == 0 && missedFloor == 0 ? 0 : 1;
}
