// The run under load and faults: storms of Start and Stop, a pad pulled out mid-pulse, floods of
// pulse requests from another process and a tampered event. The audio stream is scripted (it
// plays no part here and keeps the storms fast); the kernel, the scheduler and the controller
// service are real, the pad is SDL's virtual one.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <random>
#include <thread>

#include "checks/process_footprint.h"
#include "checks/run_checks.h"
#include "checks/run_state_reset.h"
#include "checks/waiting.h"
#include "doubles/call_log.h"
#include "doubles/coreaudio_double.h"
#include "outside_request.h"
#include "real_parts/child_process.h"
#include "real_parts/held_event_decision.h"
#include "real_parts/rumble_record.h"
#include "real_parts/scoped_runtime_dir.h"
#include "real_parts/virtual_pad.h"
#include "run/run_controller.h"
#include "run/run_state.h"

namespace {

using namespace std::chrono_literals;
using Rumbles = std::vector<VirtualPad::Rumble>;

constexpr auto kBound = 5000ms;

// The storm's length: the sanitizer builds run the same storm, shorter. Either way 25 of its
// runs get a request a few moments after they start.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kToggles = 200;
#else
constexpr int kToggles = 1000;
#endif
constexpr int kTogglesPerRequest = kToggles / 25;

void Toggle() {
    ToggleRun(nullptr);
}

bool Present(HANDLE handle) {
    return handle != INVALID_HANDLE_VALUE && handle != nullptr;
}

class RunFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRunState();
        ASSERT_FALSE(runtime.Path().empty());
        ASSERT_TRUE(pad.Attached());
    }
    void TearDown() override {
        StopWithin(EndRun, kBound); // a test that failed half-way leaves no worker behind
        ResetRunState();
    }

    ScopedRuntimeDir runtime;
    CallLog log;
    ScriptedCoreAudio audio{log};
    VirtualPad pad;
};

TEST_F(RunFaults, TogglesAtRandomIntervalsWithPulsesInFlightLeaveNothingBehind) {
    const ProcessFootprint baseline = BaselineFootprint();

    // Requests from another thread, while runs come and go: now and then at random, and a few
    // moments after some of the starts, so that many stops meet a pulse in flight.
    std::atomic<bool> storming{true};
    std::atomic<int> asked{0}, answered{0};
    std::thread requester([&] {
        std::mt19937 random(2);
        std::uniform_int_distribution<int> delay(0, 2000);
        std::uniform_int_distribution<int> chance(0, 999);
        while (storming) {
            if (answered < asked) {
                std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
                SetEventFromOutside();
                ++answered;
            } else if (chance(random) == 0) { // about once a second
                SetEventFromOutside();
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    std::mt19937 random(1);
    std::uniform_int_distribution<int> pause(0, 3000);
    for (int toggle = 0; toggle < kToggles && !HasFailure(); ++toggle) {
        if (g_runState.running == 0) {
            Toggle();
            if (toggle % kTogglesPerRequest == 0) {
                ++asked;
                EXPECT_TRUE(WaitFor([&] { return answered == asked; }, kBound));
            }
        } else {
            StopWithin(Toggle, kBound);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    }
    storming = false;
    requester.join();

    EXPECT_TRUE(RunIsIdle());
    // Workers signal their end just before their threads go away.
    EXPECT_TRUE(WaitFor([&] { return CurrentFootprint() == baseline; }, kBound))
        << "now " << ::testing::PrintToString(CurrentFootprint()) << ", before "
        << ::testing::PrintToString(baseline);
    const Rumbles rumbles = pad.Rumbles();
    EXPECT_GT(CountOn(rumbles), 5u) << "few pulses were in flight";
    EXPECT_EQ(PulseOverlap(rumbles), "");
    EXPECT_TRUE(IsOff(rumbles.back()));
    EXPECT_EQ(audio.LiveObjects(), 0);
    EXPECT_EQ(log.Misuses(), std::vector<std::string>{});
}

TEST_F(RunFaults, PadUnpluggedDuringAPulseGetsTheNextPulseOncePluggedBack) {
    Toggle();
    pad.HoldRumbles();
    SetEvent(g_runState.vibEvent.load());
    ASSERT_TRUE(pad.WaitForRumble(1));
    pad.Detach(); // lets the pulse worker out of its "on" first

    // The pulse's "off" finds the slot empty: it drops the selection and sends nothing.
    ASSERT_TRUE(WaitFor([] { return g_runState.padSlot == NO_PAD; }, kBound));
    VirtualPad again;
    ASSERT_TRUE(again.Attached());
    SetEvent(g_runState.vibEvent.load());
    ASSERT_TRUE(again.WaitForRumble(2)) << "the next pulse did not reach the pad plugged back";
    StopWithin(Toggle, kBound);

    EXPECT_TRUE(RunIsIdle());
    EXPECT_EQ(pad.Rumbles().size(), 1u);
    const Rumbles rumbles = again.Rumbles();
    ASSERT_EQ(rumbles.size(), 2u);
    EXPECT_TRUE(IsOn(rumbles[0]));
    EXPECT_TRUE(IsOff(rumbles[1]));
    EXPECT_GE(rumbles[1].at - rumbles[0].at, 100ms);
}

TEST_F(RunFaults, FloodOfRequestsFromAnotherProcessGivesPulsesBackToBack) {
    Toggle();
    // The real command-line tool, over and over, until it fails once the run has stopped.
    ChildProcess flood =
        StartChild("/bin/sh", {"-c", "while \"$0\"; do :; done", THRUMLET_RUMBLE_PATH});
    ASSERT_GT(flood.pid, 0);
    ASSERT_TRUE(pad.WaitUntil([](const Rumbles &got) { return CountOn(got) >= 4; }, 10s))
        << "the requests gave " << CountOn(pad.Rumbles()) << " pulses";
    StopWithin(Toggle, kBound);
    // The loop ends at the tool's first failure.
    EXPECT_EQ(WaitForExit(flood, kBound), 0) << "the tool kept reaching a stopped run";

    EXPECT_TRUE(RunIsIdle());
    // Strictly "on", "off", "on", "off": the requests met during a pulse collapse into the one
    // that follows it, and each pulse lasts its 100 ms. Only the last may be cut short, by the
    // capture worker's "off" as the stop ends it.
    const Rumbles rumbles = pad.Rumbles();
    EXPECT_EQ(PulseOverlap(rumbles), "");
    ASSERT_EQ(rumbles.size() % 2, 0u);
    for (size_t i = 0; i < rumbles.size(); i += 2) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(IsOn(rumbles[i]));
        EXPECT_TRUE(IsOff(rumbles[i + 1]));
        if (rumbles[i + 1].sender == rumbles[i].sender)
            EXPECT_GE(rumbles[i + 1].at - rumbles[i].at, 100ms);
        else
            EXPECT_EQ(i + 2, rumbles.size()) << "a pulse was cut short during the run";
    }
}

// The bytes of the file at path, following a link.
std::string Contents(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// What a stranger could leave where the run's event belongs.
struct Tampering {
    const char *name;
    std::function<bool(const std::string &eventPath, const std::string &scratch)> plant;
};

TEST_F(RunFaults, TamperedEventIsRefusedAndTheRunStillToggles) {
    const std::string scratch = runtime.Path() + "/planted";
    const std::string eventPath = runtime.EventPath("VIB_EVENT");
    const Tampering cases[] = {
        {"a link to a file of ours",
         [](const std::string &path, const std::string &target) {
             std::ofstream(target) << "kept as it is";
             return symlink(target.c_str(), path.c_str()) == 0;
         }},
        {"a file of the wrong size",
         [](const std::string &path, const std::string &) {
             std::ofstream(path) << "kept as it is";
             return chmod(path.c_str(), 0600) == 0;
         }},
        {"another user's file",
         [](const std::string &path, const std::string &) {
             std::ofstream(path) << std::string(4, '\0');
             return chown(path.c_str(), 65534, 65534) == 0;
         }},
        {"a second name for a file of ours",
         [](const std::string &path, const std::string &target) {
             std::ofstream(target) << "keep";
             return chmod(target.c_str(), 0600) == 0 && link(target.c_str(), path.c_str()) == 0;
         }},
    };
    const ProcessFootprint baseline = BaselineFootprint();
    for (const Tampering &tampering : cases) {
        SCOPED_TRACE(tampering.name);
        if (!tampering.plant(eventPath, scratch)) {
            ADD_FAILURE() << "could not plant it (needs root for another owner)";
            continue;
        }
        struct stat planted {};
        ASSERT_EQ(lstat(eventPath.c_str(), &planted), 0);
        const std::string content = Contents(eventPath);
        const size_t before = pad.Rumbles().size();

        Toggle();
        EXPECT_EQ(g_runState.vibEvent.load(), nullptr);
        EXPECT_TRUE(Present(g_runState.captureThread.load()));
        EXPECT_TRUE(Present(g_runState.vibrationThread.load()));
        ChildProcess tool = StartChild(THRUMLET_RUMBLE_PATH, {});
        EXPECT_EQ(WaitForExit(tool, kBound), 1) << "the tool used the planted event";
        StopWithin(Toggle, kBound);

        EXPECT_TRUE(RunIsIdle());
        EXPECT_EQ(pad.Rumbles().size(), before) << "a pulse came from the planted event";
        struct stat after {};
        ASSERT_EQ(lstat(eventPath.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_EQ(after.st_uid, planted.st_uid);
        EXPECT_EQ(after.st_size, planted.st_size);
        EXPECT_EQ(Contents(eventPath), content);

        // Once the plant is gone the run gets its event again.
        ASSERT_EQ(unlink(eventPath.c_str()), 0);
        Toggle();
        SetEvent(g_runState.vibEvent.load());
        ASSERT_TRUE(pad.WaitUntil([&](const Rumbles &got) { return got.size() >= before + 2; }));
        StopWithin(Toggle, kBound);
        EXPECT_TRUE(RunIsIdle());
        unlink(eventPath.c_str());
        unlink(scratch.c_str());
    }
    // A refused event keeps no descriptor open.
    EXPECT_TRUE(WaitFor([&] { return CurrentFootprint() == baseline; }, kBound))
        << "now " << ::testing::PrintToString(CurrentFootprint()) << ", before "
        << ::testing::PrintToString(baseline);
}

// Another process stopped in the middle of creating or opening the event keeps its decision:
// Start gives up on the event after a bounded wait and the run goes on as with any event that
// could not be created; once the decision is free, the next run has its event again.
TEST_F(RunFaults, AnEventKeptUndecidedByAnotherProcessIsAFailedCreation) {
    const std::string eventPath = runtime.EventPath("VIB_EVENT");
    Toggle();
    StopWithin(Toggle, kBound); // leaves the event's file behind, held by nobody
    HeldEventDecision decision(eventPath);
    ASSERT_TRUE(decision.Take());

    std::future<void> start = std::async(std::launch::async, Toggle);
    if (start.wait_for(kBound + 30s) != std::future_status::ready) {
        decision.Release(); // lets Start end, so the test can
        FAIL() << "Start waited without bound for the event";
    }
    EXPECT_EQ(g_runState.vibEvent.load(), nullptr);
    EXPECT_TRUE(Present(g_runState.captureThread.load()));
    EXPECT_TRUE(Present(g_runState.vibrationThread.load()));
    StopWithin(Toggle, kBound);
    EXPECT_TRUE(RunIsIdle());

    decision.Release();
    const size_t before = pad.Rumbles().size();
    Toggle();
    ASSERT_NE(g_runState.vibEvent.load(), nullptr);
    EXPECT_TRUE(SetEventFromOutside());
    EXPECT_TRUE(pad.WaitUntil([&](const Rumbles &got) { return got.size() >= before + 2; }));
    StopWithin(Toggle, kBound);
    EXPECT_TRUE(RunIsIdle());
}

} // namespace
