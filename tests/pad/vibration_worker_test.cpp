// The pulse worker on a real thread, vibrating an SDL virtual gamepad through the real service.

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "checks/run_checks.h"
#include "checks/seccomp_filters.h"
#include "pad/vibration_worker.h"
#include "real_parts/virtual_pad.h"
#include "run/run_state.h"

namespace {

using namespace std::chrono_literals;

constexpr DWORD kJoinMs = 5000;

bool IsFull(const VirtualPad::Rumble &r) {
    return r.low == 65535 && r.high == 65535;
}
bool IsOff(const VirtualPad::Rumble &r) {
    return r.low == 0 && r.high == 0;
}

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

class PulseWorker : public ArmedRunState<> {
protected:
    void SetUp() override {
        ArmedRunState::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(pad_.Attached());
    }

    void TearDown() override {
        pad_.ReleaseRumbles();
        if (worker_) {
            Stop();
            EXPECT_TRUE(Ended());
            CloseHandle(worker_);
        }
        ArmedRunState::TearDown();
    }

    // Sliced: with the vectored futex wait refused, as on a kernel before 5.16.
    void Start(bool sliced = false) {
        // The worker inherits the filter of the thread that starts it.
        std::thread starter([&] {
            if (!sliced || RefuseVectoredWait())
                worker_ = CreateThread(nullptr, 0, VibrationThreadProc, nullptr, 0, nullptr);
        });
        starter.join();
        ASSERT_NE(worker_, nullptr);
    }

    // What the stop sequence does to this worker: clear running, then set the stop event once.
    void Stop() {
        InterlockedCompareExchange(&g_runState.running, 0, 1);
        SetEvent(g_runState.stopEvent);
    }

    bool Ended() { return WaitForSingleObject(worker_, kJoinMs) == WAIT_OBJECT_0; }

    DWORD ExitCode() {
        DWORD code = STILL_ACTIVE;
        GetExitCodeThread(worker_, &code);
        return code;
    }

    VirtualPad pad_;
    HANDLE worker_ = nullptr;
};

TEST_F(PulseWorker, OneSetGivesOnePulseOfAtLeast100Ms) {
    Start();
    SetEvent(event_);
    ASSERT_TRUE(pad_.WaitForRumble(2));
    Stop();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(ExitCode(), 0u);

    const auto rumbles = pad_.Rumbles();
    ASSERT_EQ(rumbles.size(), 2u);
    EXPECT_TRUE(IsFull(rumbles[0]));
    EXPECT_TRUE(IsOff(rumbles[1]));
    EXPECT_GE(rumbles[1].at - rumbles[0].at, 100ms);
    EXPECT_EQ(g_runState.padSlot, 0);
}

TEST_F(PulseWorker, SetsDuringAPulseCollapseIntoOneMorePulse) {
    pad_.HoldRumbles();
    Start();
    SetEvent(event_);
    ASSERT_TRUE(pad_.WaitForRumble(1)); // the worker is now inside its "on" command
    for (int i = 0; i < 10; ++i)
        SetEvent(event_);
    pad_.ReleaseRumbles();
    ASSERT_TRUE(pad_.WaitForRumble(4));
    Stop();
    ASSERT_TRUE(Ended());

    const auto rumbles = pad_.Rumbles();
    ASSERT_EQ(rumbles.size(), 4u);
    EXPECT_TRUE(IsFull(rumbles[0]));
    EXPECT_TRUE(IsOff(rumbles[1]));
    EXPECT_TRUE(IsFull(rumbles[2]));
    EXPECT_TRUE(IsOff(rumbles[3]));
    EXPECT_GE(rumbles[3].at - rumbles[2].at, 100ms);
}

TEST_F(PulseWorker, StopWhileWaitingSendsNothing) {
    Start();
    SetEvent(event_);
    ASSERT_TRUE(pad_.WaitForRumble(2)); // one pulse, so the worker is past its first wait
    // Time to get back into the wait: a stop that comes sooner meets the check after the pulse
    // instead, which ends the worker just the same.
    std::this_thread::sleep_for(20ms);
    Stop();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(ExitCode(), 0u);
    EXPECT_EQ(pad_.Rumbles().size(), 2u) << "the stop's own set was taken for a pulse";
}

// The two ways the worker waits: every word at once, or sliced.
struct WaitKind {
    const char *name;
    bool sliced;
};
constexpr WaitKind kWaitKinds[] = {{"vectored", false}, {"sliced", true}};

// A request from another process that meets the stop, after running was cleared and before the
// stop event is set, is not served here but left in the event for a worker still running.
TEST_F(PulseWorker, ARequestMetByTheStopIsHandedOnNotServed) {
    for (const WaitKind &kind : kWaitKinds) {
        SCOPED_TRACE(kind.name);
        const size_t before = pad_.Rumbles().size();
        g_runState.running = 1;
        Start(kind.sliced);
        SetEvent(event_);
        ASSERT_TRUE(pad_.WaitForRumble(before + 2));
        std::this_thread::sleep_for(20ms); // back in its wait, as in the test above
        InterlockedCompareExchange(&g_runState.running, 0, 1);
        SetEvent(event_);
        ASSERT_TRUE(Ended());
        EXPECT_EQ(pad_.Rumbles().size(), before + 2) << "the request that met the stop was served";
        EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0) << "the request was dropped";
        CloseHandle(worker_);
        worker_ = nullptr;
    }
}

// A stop and a request that are both set when the worker looks: the stop wins and the request
// stays in the event, neither served nor taken.
TEST_F(PulseWorker, AStopAndARequestSetTogetherEndItAndLeaveTheRequest) {
    for (const WaitKind &kind : kWaitKinds) {
        SCOPED_TRACE(kind.name);
        const size_t before = pad_.Rumbles().size();
        pad_.HoldRumbles();
        Start(kind.sliced);
        SetEvent(event_);
        ASSERT_TRUE(pad_.WaitForRumble(before + 1)); // inside its "on" command, not waiting
        SetEvent(stop_);
        SetEvent(event_);
        pad_.ReleaseRumbles();
        ASSERT_TRUE(Ended());
        EXPECT_EQ(pad_.Rumbles().size(), before + 2) << "the request was served before the stop";
        EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0) << "the request was taken";
        EXPECT_EQ(WaitForSingleObject(stop_, 0), WAIT_TIMEOUT);
        CloseHandle(worker_);
        worker_ = nullptr;
    }
}

// The stop event ends the worker whatever running reads, so that a stop never rests on the
// order of the flag and the wake-up alone.
TEST_F(PulseWorker, TheStopEventAloneEndsIt) {
    Start();
    SetEvent(event_);
    ASSERT_TRUE(pad_.WaitForRumble(2));
    SetEvent(stop_);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(ExitCode(), 0u);
    EXPECT_EQ(pad_.Rumbles().size(), 2u);
}

// Without a stop event (its creation failed, or a worker started by hand) the worker still serves
// every set and still ends once running is cleared, with nothing set at all, and does not spin.
TEST_F(PulseWorker, WithoutAStopEventItServesSetsAndSeesTheStopInRunning) {
    const struct {
        const char *situation;
        HANDLE stop;
    } cases[] = {
        {"creation failed", nullptr},
        {"none", INVALID_HANDLE_VALUE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.situation);
        const size_t before = pad_.Rumbles().size();
        g_runState.running = 1;
        g_runState.stopEvent = c.stop;
        Start();
        SetEvent(event_);
        ASSERT_TRUE(pad_.WaitForRumble(before + 2)) << "a set gave no pulse";

        const double cpuBefore = ProcessCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(300ms); // an observation window, as below
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        EXPECT_LT(cpu, 0.2 * wall) << "the worker used " << cpu << " s of CPU in " << wall << " s";

        InterlockedCompareExchange(&g_runState.running, 0, 1);
        ASSERT_TRUE(Ended()) << "clearing running did not end it";
        EXPECT_EQ(pad_.Rumbles().size(), before + 2);
        CloseHandle(worker_);
        worker_ = nullptr;
    }
    g_runState.stopEvent = stop_;
}

TEST_F(PulseWorker, StopDuringAPulseLetsItEndWithOff) {
    pad_.HoldRumbles();
    Start();
    SetEvent(event_);
    ASSERT_TRUE(pad_.WaitForRumble(1));
    Stop();
    pad_.ReleaseRumbles();
    ASSERT_TRUE(Ended());

    const auto rumbles = pad_.Rumbles();
    ASSERT_EQ(rumbles.size(), 2u);
    EXPECT_TRUE(IsFull(rumbles[0]));
    EXPECT_TRUE(IsOff(rumbles[1]));
    EXPECT_GE(rumbles[1].at - rumbles[0].at, 100ms);
}

TEST_F(PulseWorker, EndsAtOnceWhenNotRunningOrWithoutAnEvent) {
    const struct {
        const char *situation;
        LONG running;
        bool eventPresent;
    } cases[] = {
        {"not running", 0, true},
        {"running, no event", 1, false},
    };
    // Nothing sets the event: a worker that waited here would never end.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.situation);
        g_runState.running = c.running;
        g_runState.vibEvent = c.eventPresent ? event_ : INVALID_HANDLE_VALUE;
        Start();
        ASSERT_TRUE(Ended());
        EXPECT_EQ(ExitCode(), 0u);
        CloseHandle(worker_);
        worker_ = nullptr;
    }
    g_runState.vibEvent = event_;
    EXPECT_TRUE(pad_.Rumbles().empty());
}

// An event whose creation failed makes every wait fail at once; the worker must neither spin
// nor pulse, and must still end when stopped.
TEST_F(PulseWorker, UnusableEventNeitherSpinsNorPulses) {
    g_runState.vibEvent = nullptr;
    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    Start();
    // An observation window, not a wait for a condition: a spinning worker would use most of it.
    std::this_thread::sleep_for(500ms);
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    EXPECT_LT(cpu, 0.2 * wall) << "the worker used " << cpu << " s of CPU in " << wall << " s";

    Stop();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(ExitCode(), 0u);
    EXPECT_TRUE(pad_.Rumbles().empty());
}

} // namespace
