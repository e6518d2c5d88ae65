// Two processes of one user, each with a run of its own, share "VIB_EVENT" (and nothing else):
// a set from outside is one pulse in one of them, and stopping or closing either, in any order,
// returns at once and gives the other no pulse. Both processes are this test program, started
// again with --serve-one-run, so that they run exactly the code under test: the real run
// controller, pulse worker and kernel services, with the audio, the controller and the scheduler
// scripted. They share the test's private runtime folder, so the user's real event stays out of
// it.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "checks/seccomp_filters.h"
#include "doubles/call_log.h"
#include "doubles/coreaudio_double.h"
#include "doubles/mmcss_double.h"
#include "doubles/xinput_double.h"
#include "outside_request.h"
#include "real_parts/child_process.h"
#include "real_parts/scoped_runtime_dir.h"
#include "run/run_controller.h"
#include "run/run_state.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = 10s;
constexpr const char kServeFlag[] = "--serve-one-run";
// What the parent asks of a serving process.
constexpr int kStop = SIGUSR1;  // the button: Stop, or Start when stopped; the process stays
constexpr int kClose = SIGUSR2; // EndRun, as closing the window does, and end
// A Stop held between clearing running and StopWorkers, as when the window's thread is
// preempted there; the next kStop finishes it.
const int kHeldStop = SIGRTMIN;
constexpr const char kSlicedFlag[] = "--sliced"; // the serving process refuses the vectored wait

// --- the serving process --------------------------------------------------------------------

void Say(const std::string &line) {
    std::printf("holder %s\n", line.c_str());
    std::fflush(stdout);
}

size_t FullCommands(const ScriptedXInput &pad) {
    const auto commands = pad.Commands();
    return size_t(std::count_if(commands.begin(), commands.end(),
                                [](const auto &c) { return c.left == 65535; }));
}

// True when the last command was an "off".
bool PulseEnded(const ScriptedXInput &pad) {
    const auto commands = pad.Commands();
    return !commands.empty() && commands.back().left == 0;
}

// True once a thread of this process other than the calling one sleeps in a futex wait: the
// pulse worker in its wait (the capture worker sleeps in nanosleep between its polls).
bool PulseWorkerWaits(std::chrono::milliseconds within) {
    const pid_t self = pid_t(syscall(SYS_gettid));
    const auto deadline = Clock::now() + within;
    do {
        DIR *tasks = opendir("/proc/self/task");
        if (!tasks)
            return false;
        bool waiting = false;
        while (dirent *task = readdir(tasks)) {
            if (task->d_name[0] == '.' || std::stoi(task->d_name) == self)
                continue;
            std::ifstream file(std::string("/proc/self/task/") + task->d_name + "/syscall");
            long number = -1;
            waiting =
                waiting || ((file >> number) && (number == SYS_futex_waitv || number == SYS_futex));
        }
        closedir(tasks);
        if (waiting)
            return true;
        std::this_thread::sleep_for(1ms);
    } while (Clock::now() < deadline);
    return false;
}

bool PulseWorkerEnded() {
    DWORD code = STILL_ACTIVE;
    return GetExitCodeThread(g_runState.vibrationThread.load(), &code) && code != STILL_ACTIVE;
}

// Starts a run and answers the parent's signals until told to close. Reports "ready" once the
// run's workers are in place, "pulse N" as the Nth pulse starts, "rested N" once it has ended
// and the worker is back in its wait, "stopped N" when a Stop has returned, "started N" when a
// Start has, "cleared" when a held Stop has cleared running and "ended" once the pulse worker
// has then ended, and "closed N" when EndRun has returned, N being the pulses so far. Exit 0
// after a close, 3 when the parent went quiet, 4 when the run did not come up.
int ServeOneRun(bool sliced) {
    sigset_t commands;
    sigemptyset(&commands);
    sigaddset(&commands, kStop);
    sigaddset(&commands, kClose);
    sigaddset(&commands, kHeldStop);
    pthread_sigmask(SIG_BLOCK, &commands, nullptr); // before the workers, which inherit it
    if (sliced && !RefuseVectoredWait())            // before the workers too
        return 4;

    CallLog log;
    ScriptedCoreAudio audio{log};
    ScriptedMmcss scheduler{log};
    ScriptedXInput pad;
    pad.Plug(0);
    ToggleRun(nullptr);
    if (!log.WaitFor("GetNextPacketSize", 1, kBound) || !PulseWorkerWaits(kBound))
        return 4;
    Say("ready");
    size_t reported = 0, rested = 0;
    bool held = false, endSaid = false;
    auto quietUntil = Clock::now() + 60s;
    while (Clock::now() < quietUntil) {
        const timespec slice{0, 5'000'000};
        const int command = sigtimedwait(&commands, nullptr, &slice);
        if (command > 0)
            quietUntil = Clock::now() + 60s;
        for (const size_t pulses = FullCommands(pad); reported < pulses;)
            Say("pulse " + std::to_string(++reported));
        if (reported > rested && PulseEnded(pad) && PulseWorkerWaits(0ms))
            Say("rested " + std::to_string(rested = reported));
        if (held && !endSaid && PulseWorkerEnded()) {
            Say("ended");
            endSaid = true;
        }
        if (command == kHeldStop && !held && g_runState.running != 0) {
            InterlockedCompareExchange(&g_runState.running, 0, 1); // ToggleRun's stop, held
            held = true;
            endSaid = false;
            Say("cleared");
        } else if (command == kStop && held) {
            StopWorkers();
            held = false;
            Say("stopped " + std::to_string(FullCommands(pad)));
        } else if (command == kStop) {
            ToggleRun(nullptr);
            Say((g_runState.running ? "started " : "stopped ") + std::to_string(FullCommands(pad)));
        } else if (command == kClose) {
            EndRun();
            Say("closed " + std::to_string(FullCommands(pad)));
            return 0;
        }
    }
    return 3;
}

bool HasArgument(const char *flag) {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    while (std::getline(file, argument, '\0'))
        if (argument == flag)
            return true;
    return false;
}

// Serving takes the place of the tests, after the process is fully set up.
class ServeWhenAsked : public ::testing::Environment {
public:
    void SetUp() override {
        if (HasArgument(kServeFlag))
            _exit(ServeOneRun(HasArgument(kSlicedFlag)));
    }
};

[[maybe_unused]] ::testing::Environment *const serving =
    ::testing::AddGlobalTestEnvironment(new ServeWhenAsked);

// --- the test -------------------------------------------------------------------------------

// One serving process and what it has said.
struct Holder {
    ChildProcess process;
    std::string pending; // a line not yet ended
    std::vector<std::string> lines;
};

Holder StartHolder(const std::string &self, bool sliced = false) {
    std::vector<std::string> arguments{kServeFlag, "--gtest_filter=TwoProcesses.*"};
    if (sliced)
        arguments.push_back(kSlicedFlag);
    return Holder{StartChild(self, arguments), {}, {}};
}

std::string SelfPath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

// Reads what the holders have written, for up to within; their "holder ..." lines go to lines.
void Collect(std::array<Holder, 2> &holders, std::chrono::milliseconds within) {
    std::array<pollfd, 2> ready{};
    for (size_t i = 0; i < holders.size(); ++i)
        ready[i] = {holders[i].process.output, POLLIN, 0};
    if (poll(ready.data(), ready.size(), int(within.count())) <= 0)
        return;
    for (size_t i = 0; i < holders.size(); ++i) {
        if (!(ready[i].revents & POLLIN))
            continue;
        char buffer[256];
        const ssize_t count = read(holders[i].process.output, buffer, sizeof buffer);
        for (ssize_t c = 0; c < count; ++c) {
            if (buffer[c] != '\n') {
                holders[i].pending.push_back(buffer[c]);
                continue;
            }
            if (holders[i].pending.rfind("holder ", 0) == 0)
                holders[i].lines.push_back(holders[i].pending.substr(7));
            holders[i].pending.clear();
        }
    }
}

// Waits until the holder has said a line that starts with prefix; returns it, or nothing when
// none came within the bound.
std::optional<std::string> Await(std::array<Holder, 2> &holders, size_t which,
                                 const std::string &prefix) {
    const auto deadline = Clock::now() + kBound;
    for (;;) {
        for (const std::string &line : holders[which].lines)
            if (line.rfind(prefix, 0) == 0)
                return line;
        if (Clock::now() >= deadline)
            return std::nullopt;
        Collect(holders, 10ms);
    }
}

size_t CountStarting(const std::vector<std::string> &lines, const std::string &prefix) {
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
}

// Waits until the holder has said count lines that start with prefix; false when they did not
// all come within the bound.
bool AwaitCount(std::array<Holder, 2> &holders, size_t which, const std::string &prefix,
                size_t count, std::chrono::milliseconds within = kBound) {
    const auto deadline = Clock::now() + within;
    while (CountStarting(holders[which].lines, prefix) < count) {
        if (Clock::now() >= deadline)
            return false;
        Collect(holders, 10ms);
    }
    return true;
}

size_t Pulses(const std::array<Holder, 2> &holders) {
    return CountStarting(holders[0].lines, "pulse ") + CountStarting(holders[1].lines, "pulse ");
}

::testing::AssertionResult BothReady(std::array<Holder, 2> &holders) {
    for (size_t i = 0; i < holders.size(); ++i)
        if (!Await(holders, i, "ready"))
            return ::testing::AssertionFailure() << "process " << i << " did not come up";
    return ::testing::AssertionSuccess();
}

// Closes both holders and checks that each ended as asked.
void CloseBoth(std::array<Holder, 2> &holders) {
    for (size_t i = 0; i < holders.size(); ++i) {
        SCOPED_TRACE("process " + std::to_string(i));
        EXPECT_EQ(kill(holders[i].process.pid, kClose), 0);
        EXPECT_TRUE(Await(holders, i, "closed "));
        EXPECT_EQ(WaitForExit(holders[i].process, kBound), 0);
    }
}

// The two ways a serving process waits: every word at once, or sliced.
struct WaitKind {
    const char *name;
    bool sliced;
};
constexpr WaitKind kWaitKinds[] = {{"vectored", false}, {"sliced", true}};

class TwoProcesses : public ::testing::Test {
protected:
    ScopedRuntimeDir runtime; // the holders inherit it: their "VIB_EVENT" is this test's own
};

TEST_F(TwoProcesses, EachStopsOrClosesAtOnceInEitherOrderAndNeverPulsesTheOther) {
    ASSERT_FALSE(runtime.Path().empty());
    const std::string self = SelfPath();
    ASSERT_FALSE(self.empty());
    for (int round = 0; round < 16 && !HasFailure(); ++round) {
        const size_t first = size_t(round % 2); // the later-started process goes first every other
        const bool stopFirst = (round / 2) % 2 == 0; // Stop, then close; or close at once
        // The first to go may be inside the pulse, or back in its wait, where only the stop's
        // own wake-up can end it.
        const bool duringThePulse = (round / 4) % 2 == 0;
        SCOPED_TRACE("round " + std::to_string(round) + ": process " + std::to_string(first) +
                     (stopFirst ? " stopped" : " closed") + " first" +
                     (duringThePulse ? ", during the pulse" : ", after the pulse"));
        std::array<Holder, 2> holders{StartHolder(self), StartHolder(self)};
        for (size_t i = 0; i < holders.size(); ++i)
            ASSERT_GT(holders[i].process.pid, 0);
        for (size_t i = 0; i < holders.size(); ++i)
            ASSERT_TRUE(Await(holders, i, "ready")) << "process " << i << " did not come up";

        // The shared event still works: one request, one pulse, in one of them.
        ASSERT_TRUE(SetEventFromOutside());
        std::optional<size_t> pulsed;
        for (const auto deadline = Clock::now() + kBound; !pulsed && Clock::now() < deadline;) {
            Collect(holders, 10ms);
            for (size_t i = 0; i < holders.size(); ++i)
                if (CountStarting(holders[i].lines, "pulse ") > 0)
                    pulsed = i;
        }
        ASSERT_TRUE(pulsed) << "a request from outside gave no pulse";
        if (!duringThePulse)
            ASSERT_TRUE(Await(holders, *pulsed, "rested ")) << "the pulse did not end";

        const int ending = stopFirst ? kStop : kClose;
        const std::string said = stopFirst ? "stopped " : "closed ";
        for (size_t turn = 0; turn < 2; ++turn) {
            const size_t which = turn == 0 ? first : 1 - first;
            ASSERT_EQ(kill(holders[which].process.pid, ending), 0);
            ASSERT_TRUE(Await(holders, which, said))
                << "process " << which << "'s " << said << "did not return";
        }
        if (stopFirst)
            for (size_t which : {first, 1 - first}) {
                ASSERT_EQ(kill(holders[which].process.pid, kClose), 0);
                ASSERT_TRUE(Await(holders, which, "closed ")) << "process " << which;
            }
        for (size_t i = 0; i < holders.size(); ++i) {
            SCOPED_TRACE("process " + std::to_string(i));
            EXPECT_EQ(WaitForExit(holders[i].process, kBound), 0);
            Collect(holders, 0ms);
            const std::string expected = std::to_string(i == *pulsed ? 1 : 0);
            EXPECT_EQ(*Await(holders, i, "closed "), "closed " + expected) << "a stop gave a pulse";
            EXPECT_EQ(CountStarting(holders[i].lines, "pulse "), i == *pulsed ? 1u : 0u);
        }
    }
}

// A request that a stopping process's worker meets, after running was cleared and before the stop
// goes on, is not lost: the worker leaves it in the event and the other process, started later,
// serves it.
TEST_F(TwoProcesses, ARequestMetByAStoppingProcessIsServedByTheOther) {
    ASSERT_FALSE(runtime.Path().empty());
    const std::string self = SelfPath();
    ASSERT_FALSE(self.empty());
    for (const WaitKind &kind : kWaitKinds) {
        SCOPED_TRACE(kind.name);
        std::array<Holder, 2> holders{StartHolder(self, kind.sliced),
                                      StartHolder(self, kind.sliced)};
        ASSERT_TRUE(BothReady(holders));
        const size_t later = 0, stopping = 1;
        ASSERT_EQ(kill(holders[later].process.pid, kStop), 0);
        ASSERT_TRUE(Await(holders, later, "stopped 0"));
        ASSERT_EQ(kill(holders[stopping].process.pid, kHeldStop), 0);
        ASSERT_TRUE(Await(holders, stopping, "cleared"));

        ASSERT_TRUE(SetEventFromOutside());
        ASSERT_TRUE(Await(holders, stopping, "ended")) << "the stopping worker did not end";
        ASSERT_EQ(kill(holders[later].process.pid, kStop), 0);
        ASSERT_TRUE(Await(holders, later, "started"));
        EXPECT_TRUE(Await(holders, later, "pulse 1")) << "the request was lost";
        ASSERT_EQ(kill(holders[stopping].process.pid, kStop), 0);
        EXPECT_TRUE(Await(holders, stopping, "stopped 0")) << "the stopping process pulsed";
        CloseBoth(holders);
        EXPECT_EQ(CountStarting(holders[later].lines, "pulse "), 1u);
        EXPECT_EQ(CountStarting(holders[stopping].lines, "pulse "), 0u);
    }
}

// A stream of requests from outside, one at a time, while one process runs throughout and the
// other is switched on and off around them: every request gives exactly one pulse in one of them,
// none is lost and none served twice. Half the rounds are sharp: the steady run is kept busy with
// a pulse while the other's stop is held between clearing running and the rest (as when the
// window's thread is preempted there), so that the stopping worker is the only one waiting when
// the next request comes, and has to hand it on.
TEST_F(TwoProcesses, AStreamOfRequestsWhileOneRunComesAndGoesGivesOnePulseEach) {
    ASSERT_FALSE(runtime.Path().empty());
    const std::string self = SelfPath();
    ASSERT_FALSE(self.empty());
    std::mt19937 random(31);
    std::uniform_int_distribution<int> pause(0, 3000); // microseconds
    for (const WaitKind &kind : kWaitKinds) {
        SCOPED_TRACE(kind.name);
        std::array<Holder, 2> holders{StartHolder(self, kind.sliced),
                                      StartHolder(self, kind.sliced)};
        ASSERT_TRUE(BothReady(holders));
        const size_t switched = 1; // process 0 runs throughout
        Holder &toggled = holders[switched];
        bool running = true;
        size_t requests = 0, heldStops = 0, started = 0, stopped = 0;
        // Each switch is answered before the next is sent: signals of one kind do not queue.
        auto toggle = [&] {
            ASSERT_EQ(kill(toggled.process.pid, kStop), 0);
            running = !running;
            if (running)
                ASSERT_TRUE(AwaitCount(holders, switched, "started ", ++started));
            else
                ASSERT_TRUE(AwaitCount(holders, switched, "stopped ", ++stopped));
        };
        auto request = [&] {
            ASSERT_TRUE(SetEventFromOutside()) << "the steady run holds no event";
            ++requests;
        };
        auto awaitItsPulse = [&] {
            const auto deadline = Clock::now() + kBound;
            while (Pulses(holders) < requests && Clock::now() < deadline)
                Collect(holders, 10ms);
            ASSERT_EQ(Pulses(holders), requests)
                << "request " << requests << " gave no pulse (" << heldStops << " held stops)";
        };
        const auto until = Clock::now() + 3s;
        while (Clock::now() < until && !HasFailure()) {
            if (random() % 2 == 0) {
                if (running)
                    toggle();
                request(); // the steady run's alone: it pulses for the next 100 ms
                awaitItsPulse();
                toggle();
                ASSERT_EQ(kill(toggled.process.pid, kHeldStop), 0);
                ASSERT_TRUE(AwaitCount(holders, switched, "cleared", ++heldStops));
                request();
                std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
                toggle(); // the held stop finished
            } else {
                request();
                std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
                if (random() % 2 == 0)
                    toggle();
            }
            awaitItsPulse();
        }
        if (running)
            toggle();
        // Time for a request served twice to show.
        Collect(holders, 200ms);
        CloseBoth(holders);
        EXPECT_EQ(Pulses(holders), requests) << "a request gave more than one pulse";
        EXPECT_GT(requests, 10u);
        EXPECT_GT(heldStops, 2u);
        std::printf("%s: %zu requests, %zu held stops, %zu pulses in the switched process\n",
                    kind.name, requests, heldStops,
                    CountStarting(holders[switched].lines, "pulse "));
    }
}

} // namespace
