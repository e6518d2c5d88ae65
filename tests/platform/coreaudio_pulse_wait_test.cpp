// Waiting on the sound server's loop: until a condition holds, the context fails or the deadline
// passes; and for one operation of a real private server, cancelled when the wait gives up.

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <pulse/introspect.h>

#include "platform/coreaudio_pulse_loop.h"
#include "platform/coreaudio_pulse_wait.h"
#include "real_parts/audio_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far beyond what any wait here needs when it works, even on a loaded machine.
constexpr auto kFarDeadline = 20s;
constexpr auto kPromptly = 10s;

// A loop with a context on it, not connected unless a test connects it.
struct Client {
    PulseLoop *loop = NewPulseLoop();
    pa_context *context = pa_context_new(PulseLoopApi(loop), "Thrumlet wait test");

    Client() = default;
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    ~Client() {
        pa_context_disconnect(context);
        pa_context_unref(context);
        FreePulseLoop(loop);
    }
};

// Sets flag when the loop dispatches it: a deferred event, or a timer after delay.
void SetFlagFromTheLoop(PulseLoop *loop, bool *flag, std::chrono::milliseconds delay) {
    pa_mainloop_api *api = PulseLoopApi(loop);
    if (delay == 0ms) {
        api->defer_new(
            api,
            [](pa_mainloop_api *api, pa_defer_event *event, void *flag) {
                *static_cast<bool *>(flag) = true;
                api->defer_free(event);
            },
            flag);
        return;
    }
    timeval when{};
    gettimeofday(&when, nullptr);
    when.tv_usec += static_cast<suseconds_t>(delay.count() * 1000);
    when.tv_sec += when.tv_usec / 1000000;
    when.tv_usec %= 1000000;
    api->time_new(
        api, &when,
        [](pa_mainloop_api *api, pa_time_event *event, const timeval *, void *flag) {
            *static_cast<bool *>(flag) = true;
            api->time_free(event);
        },
        flag);
}

TEST(PulseWait, TurnsTheLoopUntilTheConditionHolds) {
    Client client;
    bool flag = false;
    SetFlagFromTheLoop(client.loop, &flag, 50ms);
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(TurnPulseLoopUntil(client.loop, client.context, start + kFarDeadline,
                                   [&] { return flag; }));
    EXPECT_LT(Clock::now() - start, kPromptly);
}

TEST(PulseWait, GivesUpAtTheDeadline) {
    Client client;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(
        TurnPulseLoopUntil(client.loop, client.context, start + 100ms, [] { return false; }));
    EXPECT_GE(Clock::now() - start, 100ms);
    EXPECT_LT(Clock::now() - start, kPromptly);
}

// With the deadline already past the condition is asked once and the loop is not turned: what
// was pending stays pending.
TEST(PulseWait, PastDeadlineOnlyAsksTheCondition) {
    for (bool holds : {false, true}) {
        SCOPED_TRACE(holds);
        Client client;
        bool ran = false;
        SetFlagFromTheLoop(client.loop, &ran, 0ms);
        int asked = 0;
        EXPECT_EQ(TurnPulseLoopUntil(client.loop, client.context, Clock::now() - 1ms,
                                     [&] {
                                         // Holds when asked again, so that a wait that turned
                                         // shows at once.
                                         return ++asked > 1 || holds;
                                     }),
                  holds);
        EXPECT_EQ(asked, 1);
        EXPECT_FALSE(ran);
    }
}

TEST(PulseWait, GivesUpWhenTheContextFails) {
    Client client;
    pa_context_connect(client.context, "unix:/nonexistent/thrumlet-wait-test",
                       PA_CONTEXT_NOAUTOSPAWN, nullptr);
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(TurnPulseLoopUntil(client.loop, client.context, start + kFarDeadline,
                                    [] { return false; }));
    EXPECT_EQ(pa_context_get_state(client.context), PA_CONTEXT_FAILED);
    EXPECT_LT(Clock::now() - start, kPromptly);
}

// In slices, the condition also sees what another thread changes while the loop has nothing to
// do; without, the wait would last until the deadline.
TEST(PulseWait, SlicesLetTheConditionSeeOtherThreads) {
    Client client;
    std::atomic<bool> flag{false};
    std::thread setter([&flag] {
        std::this_thread::sleep_for(50ms);
        flag = true;
    });
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(TurnPulseLoopUntil(
        client.loop, client.context, start + kFarDeadline, [&] { return flag.load(); }, 10));
    EXPECT_LT(Clock::now() - start, kPromptly);
    setter.join();
}

// A wait from inside one of the loop's own callbacks fails at once: the loop refuses to turn.
TEST(PulseWait, WaitInsideACallbackOfTheLoopFails) {
    Client client;
    struct Inner {
        Client *client;
        bool result = true;
        Clock::duration took{};
    } inner{&client};
    pa_mainloop_api *api = PulseLoopApi(client.loop);
    api->defer_new(
        api,
        [](pa_mainloop_api *api, pa_defer_event *event, void *userdata) {
            auto *inner = static_cast<Inner *>(userdata);
            const Clock::time_point start = Clock::now();
            inner->result = TurnPulseLoopUntil(inner->client->loop, inner->client->context,
                                               start + kFarDeadline, [] { return false; });
            inner->took = Clock::now() - start;
            api->defer_free(event);
        },
        &inner);
    EXPECT_EQ(TurnPulseLoop(client.loop, 0), 0);
    EXPECT_FALSE(inner.result);
    EXPECT_LT(inner.took, kPromptly);
}

class PulseWaitForOperation : public ::testing::TestWithParam<AudioServer::Kind> {};

// An operation the server answers in time is done; one the wait gives up on is cancelled, so that
// its callback never runs, even once the server's answer has come.
TEST_P(PulseWaitForOperation, AnsweredIsDoneAndAbandonedIsCancelled) {
    AudioServer server(GetParam());
    ASSERT_TRUE(server.Ready()) << server.Log();
    Client client;
    ASSERT_EQ(pa_context_connect(client.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr), 0);
    ASSERT_TRUE(TurnPulseLoopUntil(client.loop, client.context, Clock::now() + kFarDeadline, [&] {
        return pa_context_get_state(client.context) == PA_CONTEXT_READY;
    }));
    auto onInfo = [](pa_context *, const pa_server_info *, void *answers) {
        ++*static_cast<int *>(answers);
    };

    int abandonedAnswers = 0;
    pa_operation *abandoned = pa_context_get_server_info(client.context, onInfo, &abandonedAnswers);
    ASSERT_NE(abandoned, nullptr);
    pa_operation_ref(abandoned); // to look at it after the wait has let it go
    EXPECT_FALSE(
        AwaitPulseLoopOperation(client.loop, client.context, abandoned, Clock::now() - 1ms));
    EXPECT_EQ(pa_operation_get_state(abandoned), PA_OPERATION_CANCELLED);
    pa_operation_unref(abandoned);

    // The server answers in order: once this is answered, so was the abandoned one.
    int answers = 0;
    EXPECT_TRUE(AwaitPulseLoopOperation(
        client.loop, client.context, pa_context_get_server_info(client.context, onInfo, &answers),
        Clock::now() + kFarDeadline));
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(abandonedAnswers, 0);

    EXPECT_FALSE(
        AwaitPulseLoopOperation(client.loop, client.context, nullptr, Clock::now() + kFarDeadline));
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseWaitForOperation,
                         ::testing::Values(AudioServer::Kind::PulseAudio,
                                           AudioServer::Kind::PipeWire),
                         [](const ::testing::TestParamInfo<AudioServer::Kind> &info) {
                             return KindName(info.param);
                         });

} // namespace
