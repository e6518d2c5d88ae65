#include "platform/coreaudio_pulse_loop.h"

#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <vector>

// The library declares these types without defining them: each loop defines its own.
struct pa_io_event {
    PulseLoop *loop;
    int fd;
    pa_io_event_flags_t events;
    pa_io_event_cb_t callback;
    void *userdata;
    pa_io_event_destroy_cb_t destroy;
    bool dead;
};

struct pa_time_event {
    PulseLoop *loop;
    bool enabled;
    timeval when;
    pa_time_event_cb_t callback;
    void *userdata;
    pa_time_event_destroy_cb_t destroy;
    bool dead;
};

struct pa_defer_event {
    PulseLoop *loop;
    bool enabled;
    pa_defer_event_cb_t callback;
    void *userdata;
    pa_defer_event_destroy_cb_t destroy;
    bool dead;
};

struct PulseLoop {
    pa_mainloop_api api;
    std::vector<pa_io_event *> ios;
    std::vector<pa_time_event *> times;
    std::vector<pa_defer_event *> defers;
    bool someDead = false;
    // Set while a turn runs: a callback that turns the loop again is refused.
    bool turning = false;
    // Scratch space of each turn: the descriptors polled and the events they belong to. Room for
    // every io event is made when the event is added, so that a turn never allocates.
    std::vector<pollfd> polled;
    std::vector<pa_io_event *> polledEvents;
};

namespace {

PulseLoop *LoopOf(const pa_mainloop_api *api) {
    return static_cast<PulseLoop *>(api->userdata);
}

short PollEvents(pa_io_event_flags_t events) {
    return static_cast<short>(((events & PA_IO_EVENT_INPUT) ? POLLIN : 0) |
                              ((events & PA_IO_EVENT_OUTPUT) ? POLLOUT : 0));
}

pa_io_event_flags_t IoFlags(short revents) {
    return static_cast<pa_io_event_flags_t>(
        ((revents & POLLIN) ? PA_IO_EVENT_INPUT : 0) |
        ((revents & POLLOUT) ? PA_IO_EVENT_OUTPUT : 0) |
        ((revents & POLLHUP) ? PA_IO_EVENT_HANGUP : 0) |
        ((revents & (POLLERR | POLLNVAL)) ? PA_IO_EVENT_ERROR : 0));
}

bool Before(const timeval &a, const timeval &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

long long MicrosecondsBetween(const timeval &from, const timeval &to) {
    return (static_cast<long long>(to.tv_sec) - from.tv_sec) * 1000000LL +
           (static_cast<long long>(to.tv_usec) - from.tv_usec);
}

timeval Now() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now;
}

// Adds event to events; false, with nothing added, when out of memory. The library calls the
// loop from C, which no exception may cross: it gets a null event instead, as from any loop that
// cannot allocate.
template <typename Event> bool Register(std::vector<Event *> &events, Event *event) {
    try {
        events.push_back(event);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool MakeRoomToPoll(PulseLoop *loop) {
    try {
        loop->polled.reserve(loop->ios.size());
        loop->polledEvents.reserve(loop->ios.size());
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

pa_io_event *IoNew(pa_mainloop_api *api, int fd, pa_io_event_flags_t events,
                   pa_io_event_cb_t callback, void *userdata) {
    PulseLoop *loop = LoopOf(api);
    auto *event =
        new (std::nothrow) pa_io_event{loop, fd, events, callback, userdata, nullptr, false};
    if (!event)
        return nullptr;
    if (!Register(loop->ios, event)) {
        delete event;
        return nullptr;
    }
    if (!MakeRoomToPoll(loop)) {
        loop->ios.pop_back();
        delete event;
        return nullptr;
    }
    return event;
}

void IoEnable(pa_io_event *event, pa_io_event_flags_t events) {
    event->events = events;
}

void IoFree(pa_io_event *event) {
    event->dead = true;
    event->loop->someDead = true;
}

void IoSetDestroy(pa_io_event *event, pa_io_event_destroy_cb_t destroy) {
    event->destroy = destroy;
}

pa_time_event *TimeNew(pa_mainloop_api *api, const timeval *when, pa_time_event_cb_t callback,
                       void *userdata) {
    PulseLoop *loop = LoopOf(api);
    auto *event = new (std::nothrow) pa_time_event{
        loop, when != nullptr, when ? *when : timeval{}, callback, userdata, nullptr, false};
    if (event && !Register(loop->times, event)) {
        delete event;
        return nullptr;
    }
    return event;
}

void TimeRestart(pa_time_event *event, const timeval *when) {
    event->enabled = when != nullptr;
    if (when)
        event->when = *when;
}

void TimeFree(pa_time_event *event) {
    event->dead = true;
    event->loop->someDead = true;
}

void TimeSetDestroy(pa_time_event *event, pa_time_event_destroy_cb_t destroy) {
    event->destroy = destroy;
}

pa_defer_event *DeferNew(pa_mainloop_api *api, pa_defer_event_cb_t callback, void *userdata) {
    PulseLoop *loop = LoopOf(api);
    auto *event = new (std::nothrow) pa_defer_event{loop, true, callback, userdata, nullptr, false};
    if (event && !Register(loop->defers, event)) {
        delete event;
        return nullptr;
    }
    return event;
}

void DeferEnable(pa_defer_event *event, int enabled) {
    event->enabled = enabled != 0;
}

void DeferFree(pa_defer_event *event) {
    event->dead = true;
    event->loop->someDead = true;
}

void DeferSetDestroy(pa_defer_event *event, pa_defer_event_destroy_cb_t destroy) {
    event->destroy = destroy;
}

void Quit(pa_mainloop_api *, int) {
    // The owner decides when the loop turns; there is nothing to leave.
}

// Destroys the events marked dead, or all of them.
template <typename Event> void Sweep(PulseLoop *loop, std::vector<Event *> &events, bool all) {
    for (size_t index = 0; index < events.size();) {
        Event *event = events[index];
        if (!all && !event->dead) {
            ++index;
            continue;
        }
        events.erase(events.begin() + static_cast<std::ptrdiff_t>(index));
        if (event->destroy)
            event->destroy(&loop->api, event, event->userdata);
        delete event;
    }
}

void SweepDead(PulseLoop *loop) {
    while (loop->someDead) {
        loop->someDead = false; // a destroy callback may free more
        Sweep(loop, loop->ios, false);
        Sweep(loop, loop->times, false);
        Sweep(loop, loop->defers, false);
    }
}

int RunDefers(PulseLoop *loop) {
    int dispatched = 0;
    // Events added by a callback wait for the next turn.
    for (size_t index = 0, count = loop->defers.size(); index < count; ++index) {
        pa_defer_event *event = loop->defers[index];
        if (event->dead || !event->enabled)
            continue;
        event->callback(&loop->api, event, event->userdata);
        ++dispatched;
    }
    return dispatched;
}

bool AnyDeferEnabled(const PulseLoop *loop) {
    return std::any_of(loop->defers.begin(), loop->defers.end(),
                       [](const pa_defer_event *event) { return !event->dead && event->enabled; });
}

// Milliseconds until the earliest enabled timer, at most limitMs (-1: no limit).
int TimeoutToNextTimer(const PulseLoop *loop, int limitMs) {
    long long timeoutMs = limitMs < 0 ? LLONG_MAX : limitMs;
    const timeval now = Now();
    for (const pa_time_event *event : loop->times) {
        if (event->dead || !event->enabled)
            continue;
        const long long until = MicrosecondsBetween(now, event->when);
        timeoutMs = std::min(timeoutMs, until <= 0 ? 0 : (until + 999) / 1000);
    }
    return timeoutMs == LLONG_MAX ? -1 : static_cast<int>(std::min<long long>(timeoutMs, INT_MAX));
}

int RunDueTimers(PulseLoop *loop) {
    int dispatched = 0;
    const timeval now = Now();
    for (size_t index = 0, count = loop->times.size(); index < count; ++index) {
        pa_time_event *event = loop->times[index];
        if (event->dead || !event->enabled || Before(now, event->when))
            continue;
        event->enabled = false; // a timer fires once unless its callback restarts it
        const timeval when = event->when;
        event->callback(&loop->api, event, &when, event->userdata);
        ++dispatched;
    }
    return dispatched;
}

// One turn; see TurnPulseLoop.
int Turn(PulseLoop *loop, int timeoutMs) {
    const int deferred = RunDefers(loop);
    SweepDead(loop);
    int dispatched = 0;

    loop->polled.clear();
    loop->polledEvents.clear();
    for (pa_io_event *event : loop->ios) {
        if (event->dead || event->events == PA_IO_EVENT_NULL)
            continue;
        // Never allocates: IoNew made room.
        loop->polled.push_back(pollfd{event->fd, PollEvents(event->events), 0});
        loop->polledEvents.push_back(event);
    }
    const int wait =
        (deferred > 0 || AnyDeferEnabled(loop)) ? 0 : TimeoutToNextTimer(loop, timeoutMs);
    int ready = poll(loop->polled.data(), loop->polled.size(), wait);
    if (ready < 0 && errno != EINTR)
        return -1;
    for (size_t index = 0; ready > 0 && index < loop->polled.size(); ++index) {
        pa_io_event *event = loop->polledEvents[index];
        const short revents = loop->polled[index].revents;
        if (revents == 0 || event->dead)
            continue;
        event->callback(&loop->api, event, event->fd, IoFlags(revents), event->userdata);
        ++dispatched;
    }
    dispatched += RunDueTimers(loop);
    SweepDead(loop);
    return dispatched;
}

} // namespace

PulseLoop *NewPulseLoop() {
    auto *loop = new (std::nothrow) PulseLoop;
    if (!loop)
        return nullptr;
    loop->api = pa_mainloop_api{
        loop,     IoNew,          IoEnable, IoFree,      IoSetDestroy, TimeNew,         TimeRestart,
        TimeFree, TimeSetDestroy, DeferNew, DeferEnable, DeferFree,    DeferSetDestroy, Quit};
    return loop;
}

void FreePulseLoop(PulseLoop *loop) {
    if (!loop)
        return;
    Sweep(loop, loop->ios, true);
    Sweep(loop, loop->times, true);
    Sweep(loop, loop->defers, true);
    delete loop;
}

pa_mainloop_api *PulseLoopApi(PulseLoop *loop) {
    return &loop->api;
}

bool PulseLoopHasDeferred(const PulseLoop *loop) {
    return AnyDeferEnabled(loop);
}

int TurnPulseLoop(PulseLoop *loop, int timeoutMs) {
    // A turn inside a turn would dispatch events whose callbacks are still running, and free
    // events that the outer turn goes on to look at.
    if (loop->turning)
        return -1;
    loop->turning = true;
    const int dispatched = Turn(loop, timeoutMs);
    loop->turning = false;
    return dispatched;
}
