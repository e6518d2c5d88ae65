// The listener on a private sound server, with the clip played as the demo plays it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "click_listener.h"
#include "demo_clip.h"
#include "real_parts/audio_player.h"
#include "real_parts/audio_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// True once done() holds, polling within a bound.
template <typename Done> bool WaitFor(Done done, Clock::duration bound = 10s) {
    const Clock::time_point deadline = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(ClickListener, HearsEveryClickOnceInOrder) {
    AudioServer server;
    ASSERT_TRUE(server.Ready()) << server.Log();
    const DemoClip clip = MakeDemoClip(2.0);
    ASSERT_GE(clip.hitFrames.size(), 3u);
    AudioPlayer player(clip.rate, clip.channels);
    ASSERT_TRUE(player.Ready());
    ClickListener listener(clip.rate, clip.channels, HitClick());
    ASSERT_TRUE(listener.Ready()) << server.Log();

    // Digital silence first: no click is heard in it.
    player.Play(Silence(clip.rate / 5, clip.channels));
    ASSERT_TRUE(player.WaitUntilPlayed(20s)) << server.Log();
    EXPECT_TRUE(listener.Heard().empty());

    player.Play(clip.samples);
    ASSERT_TRUE(player.WaitUntilPlayed(20s)) << server.Log();
    ASSERT_TRUE(WaitFor([&] { return listener.Heard().size() >= clip.hitFrames.size(); }))
        << listener.Heard().size() << " clicks heard\n"
        << server.Log();
    const std::vector<Clock::time_point> heard = listener.Heard();
    EXPECT_EQ(heard.size(), clip.hitFrames.size());
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    // The clicks are heard no earlier than the clip places them after the first.
    const double span = double(clip.hitFrames.back() - clip.hitFrames.front()) / clip.rate;
    EXPECT_GE(std::chrono::duration<double>(heard.back() - heard.front()).count(), span - 0.011);
}

} // namespace
