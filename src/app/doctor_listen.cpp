#include "doctor_listen.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "audio/loopback_capture.h"
#include "audio/transient_detector.h"
#include "platform/kernel.h"
#include "pulse_schedule.h"

namespace {

using Clock = std::chrono::steady_clock;

// A stop is seen within one 5 ms poll and the packets then ready; the stream's closing takes a
// round trip to the server. Well past both on a loaded machine, and short of the second the
// command allows itself beyond the listening.
constexpr DWORD kEndWaitMs = 600;
constexpr int64_t kPulsesPerSecond = 10; // a pulse is 100 ms

struct Listener {
    TransientFormat format;
    Clock::time_point start;
    PulseSchedule schedule;
    std::atomic<LONG> keepGoing{1};
    std::atomic<int64_t> packets{0};
    std::atomic<int64_t> silentPackets{0};
    std::atomic<int64_t> firedPackets{0};
};

// An idle output's monitor may deliver exact zeros all along: nothing plays then either.
bool AllZeros(const BYTE *data, int32_t bytes) {
    return std::all_of(data, data + bytes, [](BYTE byte) { return byte == 0; });
}

// Time counts as the pulse worker meets it: a packet's moment is when it was handed over.
int64_t FramesSinceStart(const Listener &listener) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - listener.start);
    return elapsed.count() * int64_t(listener.format.sampleRate) / 1000000;
}

void OnPacket(void *context, const BYTE *data, int32_t bytes) {
    auto *listener = static_cast<Listener *>(context);
    const bool fired =
        ScanForTransient(data, bytes, listener->format, kNeverStopped) != kNoTransient;
    ScheduleAfterPacket(listener->schedule, FramesSinceStart(*listener), fired);
    listener->packets.fetch_add(1);
    if (!fired && AllZeros(data, bytes))
        listener->silentPackets.fetch_add(1);
    if (fired)
        listener->firedPackets.fetch_add(1);
}

void OnSilentPacket(void *context) {
    auto *listener = static_cast<Listener *>(context);
    ScheduleAfterPacket(listener->schedule, FramesSinceStart(*listener), false);
    listener->packets.fetch_add(1);
    listener->silentPackets.fetch_add(1);
}

void OnEnded(void *) {} // no motor to stop

DWORD WINAPI ListenThread(LPVOID parameter) {
    auto *listener = static_cast<Listener *>(parameter);
    const CaptureSink sink{OnPacket, OnSilentPacket, OnEnded, listener};
    return CaptureLoopback(listener->keepGoing, sink);
}

} // namespace

ListenCounts ListenToDefaultOutput(uint32_t seconds, const WAVEFORMATEX &format) {
    ListenCounts counts;
    // Left to the process's end if the capture never comes back: its thread may still use it.
    auto *listener = new Listener;
    listener->format = {format.wBitsPerSample, format.nChannels != 0 ? format.nChannels : 2,
                        format.nSamplesPerSec};
    listener->schedule = MakePulseSchedule(int64_t(format.nSamplesPerSec) / kPulsesPerSecond);
    listener->start = Clock::now();
    HANDLE thread = CreateThread(nullptr, 0, ListenThread, listener, 0, nullptr);
    if (!thread) {
        delete listener;
        return counts;
    }
    counts.endedEarly = WaitForSingleObject(thread, seconds * 1000) == WAIT_OBJECT_0;
    const int64_t endFrame = FramesSinceStart(*listener);
    listener->keepGoing = 0;
    const bool joined =
        counts.endedEarly || WaitForSingleObject(thread, kEndWaitMs) == WAIT_OBJECT_0;
    CloseHandle(thread);
    counts.packets = listener->packets.load();
    counts.silentPackets = listener->silentPackets.load();
    counts.firedPackets = listener->firedPackets.load();
    if (!joined)
        return counts;
    counts.ended = !counts.endedEarly;
    FinishSchedule(listener->schedule);
    for (const ScheduledPulse &pulse : listener->schedule.pulses)
        counts.pulses += pulse.start < endFrame ? 1 : 0;
    delete listener;
    return counts;
}
