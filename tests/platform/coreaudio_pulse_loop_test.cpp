// The sound server's main loop on its own, without a server: io events on pipes, timers and
// deferred events driven through the interface the client library uses, events freed and added
// from inside callbacks, destroy callbacks, a turn from inside a turn, and memory running out.

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_failure.h"
#include "platform/coreaudio_pulse_loop.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far longer than any turn here takes when the loop works, even on a loaded machine.
constexpr int kLongTurnMs = 20000;
constexpr double kPromptlyMs = 10000;

struct FreeLoop {
    void operator()(PulseLoop *loop) const { FreePulseLoop(loop); }
};
using Loop = std::unique_ptr<PulseLoop, FreeLoop>;

Loop NewLoop() {
    Loop loop(NewPulseLoop());
    EXPECT_NE(loop, nullptr);
    return loop;
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        read = ends[0];
        write = ends[1];
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    void Fill() const { EXPECT_EQ(::write(write, "x", 1), 1); }
    void CloseRead() {
        if (read >= 0)
            close(read);
        read = -1;
    }
    void CloseWrite() {
        if (write >= 0)
            close(write);
        write = -1;
    }
};

timeval WallClockIn(std::chrono::milliseconds delay) {
    timeval when{};
    gettimeofday(&when, nullptr);
    const long long micros = static_cast<long long>(when.tv_usec) +
                             std::chrono::duration_cast<std::chrono::microseconds>(delay).count();
    when.tv_sec += static_cast<time_t>(micros / 1000000);
    when.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    return when;
}

bool NotBefore(const timeval &a, const timeval &b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec >= b.tv_usec);
}

// What happens to one event. Declared before the loop, so that it outlives the loop's last
// destroy callbacks.
struct Probe {
    int calls = 0;
    int destroyed = 0;
    pa_io_event_flags_t flags = PA_IO_EVENT_NULL;
    int fd = -1;
    bool calledInTime = true;
    // Runs inside the callback.
    std::function<void()> action;
    // Runs inside the destroy callback.
    std::function<void()> onDestroy;
};

Probe &ProbeOf(void *userdata) {
    return *static_cast<Probe *>(userdata);
}

void Called(Probe &probe) {
    ++probe.calls;
    if (probe.action)
        probe.action();
}

void Destroyed(void *userdata) {
    Probe &probe = ProbeOf(userdata);
    ++probe.destroyed;
    if (probe.onDestroy)
        probe.onDestroy();
}

pa_io_event *AddIo(pa_mainloop_api *api, int fd, pa_io_event_flags_t flags, Probe &probe) {
    pa_io_event *event = api->io_new(
        api, fd, flags,
        [](pa_mainloop_api *, pa_io_event *, int fd, pa_io_event_flags_t flags, void *userdata) {
            ProbeOf(userdata).flags = flags;
            ProbeOf(userdata).fd = fd;
            Called(ProbeOf(userdata));
        },
        &probe);
    if (event)
        api->io_set_destroy(
            event, [](pa_mainloop_api *, pa_io_event *, void *userdata) { Destroyed(userdata); });
    return event;
}

pa_time_event *AddTimer(pa_mainloop_api *api, const timeval *when, Probe &probe) {
    pa_time_event *event = api->time_new(
        api, when,
        [](pa_mainloop_api *, pa_time_event *, const timeval *due, void *userdata) {
            timeval now{};
            gettimeofday(&now, nullptr);
            ProbeOf(userdata).calledInTime &= NotBefore(now, *due);
            Called(ProbeOf(userdata));
        },
        &probe);
    if (event)
        api->time_set_destroy(
            event, [](pa_mainloop_api *, pa_time_event *, void *userdata) { Destroyed(userdata); });
    return event;
}

pa_defer_event *AddDefer(pa_mainloop_api *api, Probe &probe) {
    pa_defer_event *event = api->defer_new(
        api, [](pa_mainloop_api *, pa_defer_event *, void *userdata) { Called(ProbeOf(userdata)); },
        &probe);
    if (event)
        api->defer_set_destroy(event, [](pa_mainloop_api *, pa_defer_event *, void *userdata) {
            Destroyed(userdata);
        });
    return event;
}

// An event of any kind, ready to be dispatched at the next turn: an io event on a pipe that holds
// data, a timer due now, an enabled deferred event.
enum class Kind { Io, Timer, Defer };

const char *KindName(Kind kind) {
    return kind == Kind::Io ? "io" : kind == Kind::Timer ? "timer" : "deferred";
}

// Within a turn deferred events run first, then io events, then timers.
int Stage(Kind kind) {
    return kind == Kind::Defer ? 0 : kind == Kind::Io ? 1 : 2;
}

struct ReadyEvent {
    Kind kind;
    Pipe pipe;
    Probe probe;
    void *event = nullptr;

    explicit ReadyEvent(Kind kind) : kind(kind) {}
    // Adds the event; false when the loop gave a null event.
    bool Add(pa_mainloop_api *api) {
        // A second ago rather than now: a timer added during a pass is already due in that pass
        // even when the clock has not moved since the pass began, so only the loop's own rule
        // keeps it waiting.
        timeval due = WallClockIn(0ms);
        due.tv_sec -= 1;
        if (kind == Kind::Io) {
            pipe.Fill();
            event = AddIo(api, pipe.read, PA_IO_EVENT_INPUT, probe);
        } else if (kind == Kind::Timer) {
            event = AddTimer(api, &due, probe);
        } else {
            event = AddDefer(api, probe);
        }
        return event != nullptr;
    }
    void Free(pa_mainloop_api *api) const {
        if (kind == Kind::Io)
            api->io_free(static_cast<pa_io_event *>(event));
        else if (kind == Kind::Timer)
            api->time_free(static_cast<pa_time_event *>(event));
        else
            api->defer_free(static_cast<pa_defer_event *>(event));
    }
};

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(PulseLoop, IoEventReportsWhatItsDescriptorIsReadyFor) {
    struct Case {
        const char *name;
        bool onReadEnd;
        pa_io_event_flags_t asked;
        std::function<void(Pipe &)> prepare;
        pa_io_event_flags_t reported; // PA_IO_EVENT_NULL: no call
    };
    const Case cases[] = {
        {"data to read", true, PA_IO_EVENT_INPUT, [](Pipe &pipe) { pipe.Fill(); },
         PA_IO_EVENT_INPUT},
        {"nothing to read", true, PA_IO_EVENT_INPUT, [](Pipe &) {}, PA_IO_EVENT_NULL},
        {"room to write", false, PA_IO_EVENT_OUTPUT, [](Pipe &) {}, PA_IO_EVENT_OUTPUT},
        {"writer gone", true, PA_IO_EVENT_INPUT, [](Pipe &pipe) { pipe.CloseWrite(); },
         PA_IO_EVENT_HANGUP},
        {"reader gone", false, PA_IO_EVENT_OUTPUT, [](Pipe &pipe) { pipe.CloseRead(); },
         static_cast<pa_io_event_flags_t>(PA_IO_EVENT_OUTPUT | PA_IO_EVENT_ERROR)},
        {"asked for nothing", true, PA_IO_EVENT_NULL, [](Pipe &pipe) { pipe.Fill(); },
         PA_IO_EVENT_NULL},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        Pipe pipe;
        Probe probe;
        Loop loop = NewLoop();
        const int fd = test.onReadEnd ? pipe.read : pipe.write;
        ASSERT_NE(AddIo(PulseLoopApi(loop.get()), fd, test.asked, probe), nullptr);
        test.prepare(pipe);
        const bool expected = test.reported != PA_IO_EVENT_NULL;
        EXPECT_EQ(TurnPulseLoop(loop.get(), 0), expected ? 1 : 0);
        EXPECT_EQ(probe.calls, expected ? 1 : 0);
        if (expected) {
            EXPECT_EQ(probe.flags, test.reported);
            EXPECT_EQ(probe.fd, fd);
        }
    }
}

TEST(PulseLoop, IoEventEnabledForOtherEventsIsPolledForThose) {
    Pipe pipe;
    Probe probe;
    Loop loop = NewLoop();
    pa_mainloop_api *api = PulseLoopApi(loop.get());
    pa_io_event *event = AddIo(api, pipe.read, PA_IO_EVENT_NULL, probe);
    ASSERT_NE(event, nullptr);
    pipe.Fill();
    EXPECT_EQ(TurnPulseLoop(loop.get(), 0), 0);
    api->io_enable(event, PA_IO_EVENT_INPUT);
    EXPECT_EQ(TurnPulseLoop(loop.get(), 0), 1);
    api->io_enable(event, PA_IO_EVENT_NULL);
    EXPECT_EQ(TurnPulseLoop(loop.get(), 0), 0);
    EXPECT_EQ(probe.calls, 1);
}

// A turn waits for the first descriptor or timer, not for its whole time-out; with nothing to
// wait for it waits the time-out out.
TEST(PulseLoop, TurnWaitsForWhatComesFirstUpToItsTimeOut) {
    {
        SCOPED_TRACE("a descriptor another thread makes ready");
        Pipe pipe;
        Probe probe;
        Loop loop = NewLoop();
        ASSERT_NE(AddIo(PulseLoopApi(loop.get()), pipe.read, PA_IO_EVENT_INPUT, probe), nullptr);
        std::thread writer([&pipe] {
            std::this_thread::sleep_for(50ms);
            pipe.Fill();
        });
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(TurnPulseLoop(loop.get(), kLongTurnMs), 1);
        EXPECT_LT(MillisecondsSince(start), kPromptlyMs);
        writer.join();
        EXPECT_EQ(probe.calls, 1);
    }
    {
        SCOPED_TRACE("a timer");
        Probe probe;
        Loop loop = NewLoop();
        const timeval when = WallClockIn(50ms);
        ASSERT_NE(AddTimer(PulseLoopApi(loop.get()), &when, probe), nullptr);
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(TurnPulseLoop(loop.get(), kLongTurnMs), 1);
        EXPECT_LT(MillisecondsSince(start), kPromptlyMs);
        EXPECT_EQ(probe.calls, 1);
        EXPECT_TRUE(probe.calledInTime);
    }
    {
        SCOPED_TRACE("nothing");
        Pipe pipe;
        Probe probe;
        Loop loop = NewLoop();
        ASSERT_NE(AddIo(PulseLoopApi(loop.get()), pipe.read, PA_IO_EVENT_INPUT, probe), nullptr);
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(TurnPulseLoop(loop.get(), 40), 0);
        EXPECT_GE(MillisecondsSince(start), 39.0);
        EXPECT_EQ(probe.calls, 0);
    }
}

TEST(PulseLoop, TimerFiresOnceWhenDueAndAgainOnlyWhenRestarted) {
    Probe probe;
    Probe disabled;
    Loop loop = NewLoop();
    pa_mainloop_api *api = PulseLoopApi(loop.get());
    const timeval when = WallClockIn(40ms);
    pa_time_event *timer = AddTimer(api, &when, probe);
    ASSERT_NE(timer, nullptr);
    ASSERT_NE(AddTimer(api, nullptr, disabled), nullptr);

    EXPECT_EQ(TurnPulseLoop(loop.get(), 0), 0) << "not due yet";
    EXPECT_EQ(TurnPulseLoop(loop.get(), kLongTurnMs), 1);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_TRUE(probe.calledInTime);
    EXPECT_EQ(TurnPulseLoop(loop.get(), 0), 0) << "fired once";

    const timeval now = WallClockIn(0ms);
    api->time_restart(timer, &now);
    EXPECT_EQ(TurnPulseLoop(loop.get(), 0), 1);
    EXPECT_EQ(probe.calls, 2);

    api->time_restart(timer, &now);
    api->time_restart(timer, nullptr);
    EXPECT_EQ(TurnPulseLoop(loop.get(), 20), 0) << "disabled";
    EXPECT_EQ(probe.calls, 2);
    EXPECT_EQ(disabled.calls, 0);
}

// A deferred event runs at every turn while enabled, and a turn with one pending does not wait.
TEST(PulseLoop, DeferredEventRunsEveryTurnWhileEnabled) {
    Probe probe;
    Loop loop = NewLoop();
    pa_mainloop_api *api = PulseLoopApi(loop.get());
    EXPECT_FALSE(PulseLoopHasDeferred(loop.get()));
    pa_defer_event *event = AddDefer(api, probe);
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(PulseLoopHasDeferred(loop.get()));

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(TurnPulseLoop(loop.get(), kLongTurnMs), 0) << "deferred events are not counted";
    EXPECT_EQ(TurnPulseLoop(loop.get(), kLongTurnMs), 0);
    EXPECT_LT(MillisecondsSince(start), kPromptlyMs);
    EXPECT_EQ(probe.calls, 2);

    api->defer_enable(event, 0);
    EXPECT_FALSE(PulseLoopHasDeferred(loop.get()));
    EXPECT_EQ(TurnPulseLoop(loop.get(), 0), 0);
    EXPECT_EQ(probe.calls, 2);
    api->defer_enable(event, 1);
    EXPECT_EQ(TurnPulseLoop(loop.get(), 0), 0);
    EXPECT_EQ(probe.calls, 3);
}

// An event freed inside a callback, its own or an earlier one's in the same turn, is not called
// afterwards, and its destroy callback runs once, by the end of that turn.
TEST(PulseLoop, EventFreedInsideACallbackIsNotCalledAgainAndDestroyedOnce) {
    struct Case {
        Kind freeing;
        Kind freed;
        bool itself;
    };
    const Case cases[] = {
        {Kind::Io, Kind::Io, true},        {Kind::Timer, Kind::Timer, true},
        {Kind::Defer, Kind::Defer, true},  {Kind::Defer, Kind::Defer, false},
        {Kind::Defer, Kind::Io, false},    {Kind::Defer, Kind::Timer, false},
        {Kind::Io, Kind::Io, false},       {Kind::Io, Kind::Timer, false},
        {Kind::Timer, Kind::Timer, false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(std::string(KindName(test.freeing)) + " frees " +
                     (test.itself ? "itself" : std::string("a later ") + KindName(test.freed)));
        ReadyEvent freeing(test.freeing);
        ReadyEvent other(test.freed);
        Loop loop = NewLoop();
        pa_mainloop_api *api = PulseLoopApi(loop.get());
        ASSERT_TRUE(freeing.Add(api));
        ASSERT_TRUE(other.Add(api));
        ReadyEvent &freed = test.itself ? freeing : other;
        freeing.probe.action = [&] {
            if (freeing.probe.calls == 1)
                freed.Free(api);
        };

        TurnPulseLoop(loop.get(), 0);
        EXPECT_EQ(freeing.probe.calls, 1);
        EXPECT_EQ(other.probe.calls, test.itself ? 1 : 0);
        EXPECT_EQ(freed.probe.destroyed, 1);
        TurnPulseLoop(loop.get(), 0);
        TurnPulseLoop(loop.get(), 0);
        EXPECT_EQ(freed.probe.calls, test.itself ? 1 : 0);
        EXPECT_EQ(freed.probe.destroyed, 1);
        loop.reset();
        EXPECT_EQ(freed.probe.destroyed, 1);
        EXPECT_EQ(freeing.probe.destroyed, 1);
        EXPECT_EQ(other.probe.destroyed, 1);
    }
}

// A destroy callback that frees another event: that one is destroyed in the same turn too, also
// when the first is freed by the turn's last callback.
TEST(PulseLoop, DestroyCallbackFreeingAnotherEventDestroysItInTheSameTurn) {
    for (Kind kind : {Kind::Io, Kind::Timer, Kind::Defer}) {
        SCOPED_TRACE(KindName(kind));
        ReadyEvent first(kind);
        ReadyEvent second(kind);
        ReadyEvent last(Kind::Timer);
        Loop loop = NewLoop();
        pa_mainloop_api *api = PulseLoopApi(loop.get());
        ASSERT_TRUE(second.Add(api));
        ASSERT_TRUE(first.Add(api));
        ASSERT_TRUE(last.Add(api));
        first.probe.onDestroy = [&] { second.Free(api); };
        last.probe.action = [&] { first.Free(api); };
        TurnPulseLoop(loop.get(), 0);
        EXPECT_EQ(first.probe.destroyed, 1);
        EXPECT_EQ(second.probe.destroyed, 1);
    }
}

// Events added inside a callback are not dispatched in the pass over their kind that is under way,
// however many there are (enough that the loop's tables grow while it walks them); a later pass
// of the same turn, or the next turn, dispatches them.
TEST(PulseLoop, EventsAddedInsideACallbackWaitForTheNextPassOverTheirKind) {
    constexpr int kAdded = 40;
    for (Kind adding : {Kind::Io, Kind::Timer, Kind::Defer}) {
        for (Kind added : {Kind::Io, Kind::Timer, Kind::Defer}) {
            SCOPED_TRACE(std::string(KindName(adding)) + " adds " + KindName(added));
            std::vector<std::unique_ptr<ReadyEvent>> news;
            for (int i = 0; i < kAdded; ++i)
                news.push_back(std::make_unique<ReadyEvent>(added));
            ReadyEvent first(adding);
            Loop loop = NewLoop();
            pa_mainloop_api *api = PulseLoopApi(loop.get());
            ASSERT_TRUE(first.Add(api));
            first.probe.action = [&] {
                if (first.probe.calls != 1)
                    return;
                for (auto &event : news)
                    ASSERT_TRUE(event->Add(api));
            };
            TurnPulseLoop(loop.get(), 0);
            const int expected = Stage(added) > Stage(adding) ? 1 : 0;
            for (auto &event : news)
                EXPECT_EQ(event->probe.calls, expected);
            TurnPulseLoop(loop.get(), 0);
            for (auto &event : news)
                EXPECT_GE(event->probe.calls, 1);
        }
    }
}

TEST(PulseLoop, FreeingTheLoopDestroysEveryEventOnce) {
    ReadyEvent io(Kind::Io);
    ReadyEvent timer(Kind::Timer);
    ReadyEvent defer(Kind::Defer);
    ReadyEvent freedBefore(Kind::Io);
    Probe disabledTimer;
    Loop loop = NewLoop();
    pa_mainloop_api *api = PulseLoopApi(loop.get());
    for (ReadyEvent *event : {&io, &timer, &defer, &freedBefore})
        ASSERT_TRUE(event->Add(api));
    ASSERT_NE(AddTimer(api, nullptr, disabledTimer), nullptr);
    freedBefore.Free(api); // not yet swept: no turn came
    EXPECT_EQ(freedBefore.probe.destroyed, 0);
    loop.reset();
    for (const Probe *probe :
         {&io.probe, &timer.probe, &defer.probe, &freedBefore.probe, &disabledTimer}) {
        EXPECT_EQ(probe->destroyed, 1);
        EXPECT_EQ(probe->calls, 0);
    }
}

// A callback that turns its own loop is refused: that turn dispatches nothing, and the loop goes
// on as before once the callback returns. The client library's own loop asserts this.
TEST(PulseLoop, TurnFromInsideItsOwnCallbackIsRefused) {
    for (Kind kind : {Kind::Io, Kind::Timer, Kind::Defer}) {
        SCOPED_TRACE(KindName(kind));
        ReadyEvent turning(kind);
        ReadyEvent io(Kind::Io);
        ReadyEvent timer(Kind::Timer);
        ReadyEvent defer(Kind::Defer);
        Loop loop = NewLoop();
        pa_mainloop_api *api = PulseLoopApi(loop.get());
        for (ReadyEvent *event : {&turning, &io, &timer, &defer})
            ASSERT_TRUE(event->Add(api));
        int inner = 0;
        bool nested = false;
        turning.probe.action = [&] {
            if (nested)
                return;
            nested = true;
            inner = TurnPulseLoop(loop.get(), 0);
            nested = false;
        };

        TurnPulseLoop(loop.get(), 0);
        EXPECT_EQ(inner, -1);
        for (const ReadyEvent *event : {&turning, &io, &timer, &defer})
            EXPECT_EQ(event->probe.calls, 1) << KindName(event->kind);

        turning.probe.action = nullptr;
        io.pipe.Fill();
        EXPECT_GE(TurnPulseLoop(loop.get(), 0), 1);
        EXPECT_EQ(io.probe.calls, 2);
        EXPECT_EQ(defer.probe.calls, 2);
    }
}

// Out of memory while adding an event, the loop hands back a null event, as the interface allows,
// instead of throwing through the client library, and is left as it was. Each allocation the
// adding makes fails in turn, until one adding needs no more.
TEST(PulseLoop, OutOfMemoryWhileAddingGivesANullEventAndLeavesTheLoopAsItWas) {
    for (Kind kind : {Kind::Io, Kind::Timer, Kind::Defer}) {
        SCOPED_TRACE(KindName(kind));
        int failures = 0;
        for (;; ++failures) {
            SCOPED_TRACE(failures);
            ReadyEvent refused(kind);
            ReadyEvent standing(Kind::Io);
            Loop loop = NewLoop();
            pa_mainloop_api *api = PulseLoopApi(loop.get());
            ASSERT_TRUE(standing.Add(api));
            FailAllocationAfter(failures);
            const bool added = refused.Add(api);
            if (!DisarmAllocationFailure()) {
                EXPECT_TRUE(added);
                break;
            }
            EXPECT_FALSE(added);
            EXPECT_EQ(TurnPulseLoop(loop.get(), 0), 1);
            EXPECT_EQ(standing.probe.calls, 1);
            EXPECT_EQ(refused.probe.calls, 0);
            loop.reset();
            EXPECT_EQ(refused.probe.destroyed, 0);
        }
        EXPECT_GE(failures, 2) << "the event and its place in the loop";
    }
}

// A turn allocates nothing: it cannot run out of memory on the capture thread.
TEST(PulseLoop, TurnAllocatesNothing) {
    std::vector<std::unique_ptr<ReadyEvent>> events;
    for (int i = 0; i < 16; ++i)
        events.push_back(std::make_unique<ReadyEvent>(i % 3 == 0   ? Kind::Io
                                                      : i % 3 == 1 ? Kind::Timer
                                                                   : Kind::Defer));
    Loop loop = NewLoop();
    pa_mainloop_api *api = PulseLoopApi(loop.get());
    for (auto &event : events)
        ASSERT_TRUE(event->Add(api));
    FailAllocationAfter(0);
    const int dispatched = TurnPulseLoop(loop.get(), 0);
    EXPECT_FALSE(DisarmAllocationFailure());
    EXPECT_GT(dispatched, 0);
    for (auto &event : events)
        EXPECT_EQ(event->probe.calls, 1);
}

} // namespace
