#include "audio/loopback_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "checks/run_state_reset.h"
#include "doubles/coreaudio_double.h"
#include "doubles/mmcss_double.h"
#include "doubles/xinput_double.h"
#include "run/run_state.h"

namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

constexpr auto kBound = 5s;

const Names kProbeCalls = {"CoCreateInstance", "GetDefaultAudioEndpoint", "Activate",
                           "GetMixFormat"};
const Names kStreamCalls = {"Initialize", "GetBufferSize", "GetService",
                            "AvSetMmThreadCharacteristicsW", "Start"};
const Names kClosing = {"AvRevertMmThreadCharacteristics", "Release(enumerator)", "Release(device)",
                        "Release(client)", "Release(capture)"};
const Names kMotorsOff = {"XInputSetState(0)"};

Names Join(std::initializer_list<Names> parts) {
    Names joined;
    for (const Names &part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// True when the calling thread holds no COM initialisation: the next CoInitialize is the first.
bool ComBalancedOnThisThread() {
    const bool first = CoInitialize(nullptr) == S_OK;
    CoUninitialize();
    return first;
}

// Stereo float frames whose first channel swings +1, -1, -1, +1: fires at every listed rate.
ScriptedCoreAudio::Packet JumpPacket(UINT32 frames = 4, DWORD flags = 0) {
    std::vector<float> samples(2 * size_t(frames), 0.0f);
    const float swing[] = {1.0f, -1.0f, -1.0f, 1.0f};
    for (size_t frame = 0; frame < 4 && frame < frames; ++frame)
        samples[2 * frame] = samples[2 * frame + 1] = swing[frame];
    return ScriptedCoreAudio::FloatPacket(samples, 2, flags);
}

// Stereo float frames with no sign change: scanned without firing.
ScriptedCoreAudio::Packet QuietPacket() {
    return ScriptedCoreAudio::FloatPacket({0.5f, 0.5f, 0.25f, 0.25f, 0.5f, 0.5f, 0.25f, 0.25f}, 2);
}

struct Format {
    WORD channels;
    DWORD sampleRate;
    WORD bits;
};

class ProbeMixFormatTest : public ::testing::Test {
protected:
    void SetUp() override { ResetRunState(); }
    void TearDown() override { ResetRunState(); }

    void SetRunStateFormat(const Format &format) {
        g_runState.channels = format.channels;
        g_runState.sampleRate = format.sampleRate;
        g_runState.bitsPerSample = format.bits;
    }
    void ExpectRunStateFormat(const Format &format) {
        EXPECT_EQ(g_runState.channels.load(), format.channels);
        EXPECT_EQ(g_runState.sampleRate.load(), format.sampleRate);
        EXPECT_EQ(g_runState.bitsPerSample.load(), format.bits);
    }
};

TEST_F(ProbeMixFormatTest, CopiesTheMixFormatAndReleasesInAcquisitionOrder) {
    struct Case {
        Format reported;
        Format recorded;
    };
    const Case cases[] = {
        {{2, 48000, 32}, {2, 48000, 32}},
        {{0, 44100, 32}, {2, 44100, 32}}, // no channel count: taken as stereo
        {{6, 96000, 16}, {6, 96000, 16}},
        {{1, 192000, 24}, {1, 192000, 24}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.reported.channels << " ch " << c.reported.sampleRate);
        CallLog log;
        ScriptedCoreAudio audio(log);
        WAVEFORMATEX format =
            ScriptedCoreAudio::FloatFormat(c.reported.channels, c.reported.sampleRate);
        format.wBitsPerSample = c.reported.bits;
        audio.SetMixFormat(format);

        EXPECT_EQ(ProbeMixFormat(nullptr), 0);

        ExpectRunStateFormat(c.recorded);
        EXPECT_EQ(
            log.Names(),
            Join({kProbeCalls, {"Release(enumerator)", "Release(device)", "Release(client)"}}));
        EXPECT_EQ(audio.LiveObjects(), 0);
        EXPECT_EQ(log.Misuses(), Names{});
        EXPECT_TRUE(ComBalancedOnThisThread());
    }
}

TEST_F(ProbeMixFormatTest, FailureAtAnyStepLeavesTheRunStateAndReleasesWhatWasAcquired) {
    struct Case {
        const char *call;
        HRESULT result;
        Names releases;
    };
    const Case cases[] = {
        {"CoCreateInstance", REGDB_E_CLASSNOTREG, {}},
        {"GetDefaultAudioEndpoint", E_NOTFOUND, {"Release(enumerator)"}},
        {"Activate", E_FAIL, {"Release(enumerator)", "Release(device)"}},
        // Only exactly S_OK counts as success.
        {"GetMixFormat", S_FALSE, {"Release(enumerator)", "Release(device)", "Release(client)"}},
    };
    const Format previous{6, 44100, 16};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        SetRunStateFormat(previous);
        CallLog log;
        ScriptedCoreAudio audio(log);
        audio.FailCall(c.call, c.result);

        EXPECT_EQ(ProbeMixFormat(nullptr), -1);

        ExpectRunStateFormat(previous);
        Names names = log.Names();
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(Names(names.begin(), names.end() - c.releases.size()).back(), c.call);
        EXPECT_EQ(Names(names.end() - c.releases.size(), names.end()), c.releases);
        EXPECT_EQ(audio.LiveObjects(), 0);
        EXPECT_EQ(log.Misuses(), Names{});
        EXPECT_TRUE(ComBalancedOnThisThread());
    }
}

TEST_F(ProbeMixFormatTest, AlreadyInitialisedComFailsTheProbeAndIsStillBalanced) {
    const Format previous{2, 44100, 32};
    SetRunStateFormat(previous);
    CallLog log;
    ScriptedCoreAudio audio(log);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);

    EXPECT_EQ(ProbeMixFormat(nullptr), -1);

    CoUninitialize();
    EXPECT_TRUE(ComBalancedOnThisThread()) << "the probe left its S_FALSE unbalanced";
    EXPECT_EQ(log.Names(), Names{});
    ExpectRunStateFormat(previous);
}

class CaptureWorkerTest : public ::testing::Test {
protected:
    struct Outcome {
        DWORD exitCode;
        bool comBalanced;
    };

    void SetUp() override {
        ResetRunState();
        Renew();
        g_runState.running = 1;
        g_runState.channels = 2;
        g_runState.bitsPerSample = 32;
        g_runState.sampleRate = 48000;
        event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        g_runState.vibEvent = event;
    }
    void TearDown() override {
        doubles.reset();
        CloseHandle(event);
        ResetRunState();
    }

    // Runs the worker on a thread of its own with captureEnabled set, as StartWorkers does;
    // whileRunning acts on the test thread meanwhile (for example requests the stop). A worker
    // that has not ended within the bound fails the test and is then stopped.
    Outcome RunWorker(const std::function<void()> &whileRunning = {},
                      bool comAlreadyInitialised = false) {
        g_runState.captureEnabled = 1;
        std::promise<Outcome> done;
        std::future<Outcome> outcome = done.get_future();
        std::thread worker([&] {
            if (comAlreadyInitialised)
                CoInitialize(nullptr);
            const DWORD code = CaptureThreadProc(nullptr);
            if (comAlreadyInitialised)
                CoUninitialize();
            done.set_value({code, ComBalancedOnThisThread()});
        });
        if (whileRunning)
            whileRunning();
        if (outcome.wait_for(kBound) != std::future_status::ready) {
            ADD_FAILURE() << "the capture worker did not end";
            g_runState.captureEnabled = 0;
        }
        worker.join();
        return outcome.get();
    }

    // Waits until the worker has polled count times in all, then requests the stop.
    std::function<void()> StopAfterPolls(int count) {
        return [this, count] {
            EXPECT_TRUE(doubles->log.WaitFor("GetNextPacketSize", count, kBound));
            g_runState.captureEnabled = 0;
        };
    }

    bool EventWasSet() const { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

    std::vector<WORD> MotorStrengths() const {
        std::vector<WORD> strengths;
        for (const ScriptedXInput::Command &command : doubles->pad.Commands()) {
            EXPECT_EQ(command.left, command.right);
            strengths.push_back(command.left);
        }
        return strengths;
    }

    // Nothing left acquired, nothing misused, COM balanced on the worker's thread.
    void ExpectCleanEnd(const Outcome &outcome) {
        EXPECT_TRUE(outcome.comBalanced);
        EXPECT_EQ(doubles->audio.LiveObjects(), 0);
        EXPECT_EQ(doubles->scheduler.Outstanding(), 0);
        EXPECT_EQ(doubles->log.Misuses(), Names{});
    }

    // The scripted platform around one run of the worker, with a gamepad in slot 0; the motor
    // commands go to the same log as the audio and scheduler calls.
    struct Doubles {
        // Declared, so that the fixture's optional can tell it is default-constructible
        // before the member initializers below are read (clang).
        Doubles() {}
        CallLog log;
        ScriptedCoreAudio audio{log};
        ScriptedMmcss scheduler{log};
        ScriptedXInput pad{&log};
    };

    // Replaces the doubles with fresh ones, for the next case of a table.
    Doubles &Renew() {
        doubles.reset();
        doubles.emplace();
        doubles->pad.Plug(0);
        return *doubles;
    }

    std::optional<Doubles> doubles;
    HANDLE event = nullptr;
};

TEST_F(CaptureWorkerTest, StopRequestStopsTheStreamReleasesAllAndSilencesTheMotors) {
    const Outcome outcome = RunWorker(StopAfterPolls(3));

    EXPECT_EQ(outcome.exitCode, 1u);
    ExpectCleanEnd(outcome);
    const CallLog &log = doubles->log;
    const int polls = log.Count("GetNextPacketSize");
    // The motors are set to 0 only once the registration is reverted and everything released.
    EXPECT_EQ(log.Names(), Join({kProbeCalls,
                                 kStreamCalls,
                                 Names(polls, "GetNextPacketSize"),
                                 {"Stop"},
                                 kClosing,
                                 kMotorsOff}));
    EXPECT_EQ(doubles->scheduler.TaskName(), L"Pro Audio");
    EXPECT_EQ(MotorStrengths(), std::vector<WORD>{0});
    EXPECT_FALSE(EventWasSet());
}

TEST_F(CaptureWorkerTest, SleepsAtLeastFiveMillisecondsBeforeEachPoll) {
    RunWorker(StopAfterPolls(4));

    std::chrono::steady_clock::time_point started, fourthPoll;
    int polls = 0;
    for (const CallLog::Call &call : doubles->log.Calls()) {
        if (call.name == "Start")
            started = call.at;
        if (call.name == "GetNextPacketSize" && ++polls == 4)
            fourthPoll = call.at;
    }
    ASSERT_GE(polls, 4);
    EXPECT_GE(fourthPoll - started, 20ms);
}

TEST_F(CaptureWorkerTest, FailureAtAnyTestedCallTakesTheFailurePath) {
    const Names released(kClosing.begin() + 1, kClosing.end() - 1); // before the capture client
    const ScriptedCoreAudio::Packet silent = JumpPacket(4, AUDCLNT_BUFFERFLAGS_SILENT);
    struct Case {
        const char *call;
        int nth;
        HRESULT result;
        std::vector<ScriptedCoreAudio::Packet> packets;
        bool requestStop;
        Names after; // the calls that follow the failed one and the motors' 0, to the end
    };
    const Case cases[] = {
        {"CoCreateInstance", 1, REGDB_E_CLASSNOTREG, {}, false, {}},
        {"GetDefaultAudioEndpoint", 1, E_NOTFOUND, {}, false, {"Release(enumerator)"}},
        {"Activate", 1, E_FAIL, {}, false, {"Release(enumerator)", "Release(device)"}},
        {"GetMixFormat", 1, E_OUTOFMEMORY, {}, false, released},
        {"Initialize", 1, AUDCLNT_E_UNSUPPORTED_FORMAT, {}, false, released},
        {"GetBufferSize", 1, AUDCLNT_E_NOT_INITIALIZED, {}, false, released},
        {"GetService", 1, E_NOINTERFACE, {}, false, released},
        {"Start", 1, AUDCLNT_E_DEVICE_INVALIDATED, {}, false, kClosing},
        // A success code other than S_OK ends the worker as well.
        {"GetBuffer", 1, AUDCLNT_S_BUFFER_EMPTY, {JumpPacket()}, false, kClosing},
        {"ReleaseBuffer", 1, AUDCLNT_E_INVALID_SIZE, {silent}, false, kClosing},
        // The count taken after a silent packet, then after a scanned one.
        {"GetNextPacketSize", 2, AUDCLNT_E_DEVICE_INVALIDATED, {silent}, false, kClosing},
        {"GetNextPacketSize", 2, AUDCLNT_E_SERVICE_NOT_RUNNING, {QuietPacket()}, false, kClosing},
        {"Stop", 1, AUDCLNT_E_DEVICE_INVALIDATED, {}, true, kClosing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.call << " #" << c.nth);
        Doubles &d = Renew();
        d.audio.FailCall(c.call, c.result, c.nth);
        for (const ScriptedCoreAudio::Packet &packet : c.packets)
            d.audio.QueuePacket(packet);

        const Outcome outcome = RunWorker(c.requestStop ? StopAfterPolls(1) : nullptr);

        EXPECT_EQ(outcome.exitCode, static_cast<DWORD>(-1));
        ExpectCleanEnd(outcome);
        EXPECT_EQ(d.log.Count(c.call), c.nth);
        // On this path the motors are set to 0 first, before anything is reverted or released.
        const Names after = Join({kMotorsOff, c.after});
        const Names names = d.log.Names();
        ASSERT_GT(names.size(), after.size());
        EXPECT_EQ(names[names.size() - after.size() - 1], c.call);
        EXPECT_EQ(Names(names.end() - after.size(), names.end()), after);
        // Once, even where a silent packet was in hand: the failure comes before its own 0.
        EXPECT_EQ(MotorStrengths(), std::vector<WORD>{0});
        EXPECT_FALSE(EventWasSet());
    }
}

TEST_F(CaptureWorkerTest, UntestedResultsDoNotEndTheWorker) {
    struct Case {
        const char *call;
        int nth; // 0: every call
        bool scanned;
    };
    const Case cases[] = {
        // The count stays 0, so the queued packet is never taken.
        {"GetNextPacketSize", 0, false},
        // The release after a scanned packet.
        {"ReleaseBuffer", 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        Doubles &d = Renew();
        d.audio.FailCall(c.call, AUDCLNT_E_DEVICE_INVALIDATED, c.nth);
        d.audio.QueuePacket(JumpPacket());

        const Outcome outcome = RunWorker(StopAfterPolls(4));

        EXPECT_EQ(outcome.exitCode, 1u);
        ExpectCleanEnd(outcome);
        EXPECT_EQ(d.log.Count("Stop"), 1);
        EXPECT_EQ(d.log.Count("GetBuffer"), c.scanned ? 1 : 0);
        EXPECT_EQ(EventWasSet(), c.scanned);
    }
}

TEST_F(CaptureWorkerTest, SilentAndOversizedPacketsAreNotScannedAndSilenceTheMotors) {
    struct Case {
        const char *name;
        ScriptedCoreAudio::Packet packet;
        bool scanned;
    };
    const Case cases[] = {
        {"jump", JumpPacket(), true},
        {"jump flagged silent", JumpPacket(4, AUDCLNT_BUFFERFLAGS_SILENT), false},
        {"jump flagged discontinuous", JumpPacket(4, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY), true},
        {"jump in 1,048,576 bytes", JumpPacket(131072), true},
        {"jump in one frame more", JumpPacket(131073), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Doubles &d = Renew();
        d.audio.QueuePacket(c.packet);

        const Outcome outcome = RunWorker([&] {
            EXPECT_TRUE(d.log.WaitFor("ReleaseBuffer", 1, kBound));
            g_runState.captureEnabled = 0;
        });

        EXPECT_EQ(outcome.exitCode, 1u);
        ExpectCleanEnd(outcome);
        EXPECT_EQ(EventWasSet(), c.scanned);
        // The worker's own end sets the motors to 0 once; a packet that is not scanned once more.
        EXPECT_EQ(MotorStrengths(), std::vector<WORD>(c.scanned ? 1 : 2, 0));
    }
}

TEST_F(CaptureWorkerTest, RefusedSchedulerRegistrationEndsTheWorkerBeforeStart) {
    doubles->scheduler.Refuse();

    const Outcome outcome = RunWorker();

    EXPECT_EQ(outcome.exitCode, static_cast<DWORD>(-1));
    ExpectCleanEnd(outcome);
    EXPECT_EQ(doubles->log.Names(),
              Join({kProbeCalls, Names(kStreamCalls.begin(), kStreamCalls.end() - 1), kMotorsOff,
                    Names(kClosing.begin() + 1, kClosing.end())}));
    EXPECT_EQ(MotorStrengths(), std::vector<WORD>{0});
}

TEST_F(CaptureWorkerTest, AlreadyInitialisedComEndsTheWorkerAndIsStillBalanced) {
    const Outcome outcome = RunWorker({}, /*comAlreadyInitialised=*/true);

    EXPECT_EQ(outcome.exitCode, static_cast<DWORD>(-1));
    EXPECT_TRUE(outcome.comBalanced) << "the worker left its S_FALSE unbalanced";
    EXPECT_EQ(doubles->log.Names(), kMotorsOff);
    EXPECT_EQ(MotorStrengths(), std::vector<WORD>{0});
}

} // namespace
