// thrumlet-demo: the main job shown without a desktop. A private sound server, the application's
// window on the offscreen platform and a virtual gamepad; Start is clicked, a generated clip is
// played, Stop is clicked, and the run is written out as a picture and a short timeline.
//
//   thrumlet-demo [--out FILE.png] [--seconds S]
//
// Exits 0 when the picture was written and the pad recorded at least one pulse.

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "checks/run_state_reset.h"
#include "click_listener.h"
#include "demo_clip.h"
#include "demo_picture.h"
#include "pulse_timeline.h"
#include "real_parts/audio_player.h"
#include "real_parts/audio_server.h"
#include "real_parts/virtual_pad.h"
#include "resource.h"
#include "run/run_state.h"
#include "termination_signals.h"
#include "thrumlet_app.h"
#include "thrumlet_dlg.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A pulse answers a hit heard at most this long before its "on"; hits are further apart.
constexpr double kAnswerWindowSeconds = 0.2;
// The listener's thread may be woken a little later than the capture worker for the same packet.
constexpr double kHeardLateSeconds = 0.02;
// The pulse worker's next "on" follows its "off" at once, or this much later on a loaded machine;
// the next hit's pulse comes at least 150 ms after an "off".
constexpr double kBackToBackSeconds = 0.02;
// Beyond the clip's own length, for the server to take and play it on a loaded machine.
constexpr auto kPlaybackSlack = 20s;
// For the last hit's pulse to come and end: it lasts 100 ms.
constexpr auto kPulseEndBound = 1s;

struct Options {
    std::string out = "demo.png";
    double seconds = kFullClipSeconds;
};

std::optional<Options> ParseOptions(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--out") && hasValue) {
            options.out = argv[++i];
        } else if (!std::strcmp(argv[i], "--seconds") && hasValue) {
            char *end = nullptr;
            options.seconds = std::strtod(argv[++i], &end);
            if (*end || !(options.seconds >= 1.0 && options.seconds <= kFullClipSeconds))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

bool Fail(const char *what, const std::string &detail = {}) {
    std::fprintf(stderr, "thrumlet-demo: %s\n%s", what, detail.c_str());
    return false;
}

// Keeps the window responsive until done() or the deadline; false on time-out or when a
// termination signal closed the window.
template <typename Done>
bool ServeWindowUntil(const CThrumletDlg &dlg, Clock::time_point deadline, Done done) {
    while (!done()) {
        if (!dlg.isVisible() || Clock::now() >= deadline)
            return false;
        QTest::qWait(10);
    }
    return dlg.isVisible();
}

// The click's samples as the clip holds them: "+0.9, -0.9, 0, ...".
std::string ClickText() {
    std::string text;
    for (float sample : HitClick()) {
        char value[16];
        std::snprintf(value, sizeof value, sample == 0 ? "0" : "%+.1f", double(sample));
        text += (text.empty() ? "" : ", ") + std::string(value);
    }
    return text;
}

struct RunRecord {
    std::vector<Clock::time_point> heard; // each click's arrival at the sink's monitor
    std::vector<VirtualPad::Rumble> rumbles;
    QImage window;
};

// Start, the clip, Stop: the run as a user would make it, with the pad's and the player's records.
bool RecordRun(const DemoClip &clip, CThrumletDlg &dlg, AudioServer &server, RunRecord &record) {
    VirtualPad pad;
    if (!pad.Attached())
        return Fail("SDL refused the virtual gamepad");
    AudioPlayer player(clip.rate, clip.channels);
    if (!player.Ready())
        return Fail("the player found no sound server", server.Log());
    ClickListener listener(clip.rate, clip.channels, HitClick());
    if (!listener.Ready())
        return Fail("the sink's monitor could not be recorded", server.Log());

    QPushButton *startStop = dlg.Item(IDC_START_STOP);
    QTest::mouseClick(startStop, Qt::LeftButton);
    if (startStop->text() != QStringLiteral("Stop") || g_runState.running != 1)
        return Fail("Start did not start a run");

    const size_t clipEnd = player.FramesWritten() + clip.Frames();
    player.Play(clip.samples);
    const auto clipLength =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(clip.Seconds()));
    // The window as it looks with the run going, once the sound is under way.
    const Clock::time_point started = Clock::now();
    ServeWindowUntil(dlg, started + clipLength / 3, [] { return false; });
    record.window = dlg.grab().toImage();

    const bool played = ServeWindowUntil(dlg, started + clipLength + kPlaybackSlack,
                                         [&] { return player.FramesWritten() >= clipEnd; }) &&
                        player.WaitUntilPlayed(
                            std::chrono::duration_cast<std::chrono::milliseconds>(kPlaybackSlack));
    // Before Stop, each hit heard has had its pulse and the last pulse is over; a hit the
    // detector missed costs this wait its bound.
    ServeWindowUntil(dlg, Clock::now() + kPulseEndBound, [&] {
        const std::vector<VirtualPad::Rumble> rumbles = pad.Rumbles();
        const bool off = rumbles.empty() || (rumbles.back().low == 0 && rumbles.back().high == 0);
        return off && PulsesOf(rumbles).size() >= listener.Heard().size();
    });
    if (dlg.isVisible())
        QTest::mouseClick(startStop, Qt::LeftButton);
    record.rumbles = pad.Rumbles();
    record.heard = listener.Heard();

    if (!dlg.isVisible())
        return Fail("interrupted");
    if (!played)
        return Fail("the clip did not finish playing", server.Log());
    if (startStop->text() != QStringLiteral("Start") || !RunStateLeftover().empty())
        return Fail("Stop did not end the run");
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: thrumlet-demo [--out FILE.png] [--seconds S]\n"
                     "  S from 1 to %.0f, the whole clip by default\n",
                     kFullClipSeconds);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");

    // The server first: it gives this process its environment, which Qt reads too.
    AudioServer server;
    if (!server.Ready()) {
        Fail("the private sound server did not start", server.Log());
        return 1;
    }
    CThrumletApp app(argc, argv);
    const DemoClip clip = MakeDemoClip(options->seconds);

    RunRecord record;
    {
        CThrumletDlg dlg;
        CloseOnTerminationSignals(&dlg);
        dlg.show();
        if (!QTest::qWaitForWindowExposed(&dlg) || !RecordRun(clip, dlg, server, record))
            return 1;
    }

    // Pulses are placed on the clip by the moments its hits were heard.
    std::vector<double> hits;
    for (size_t frame : clip.hitFrames)
        hits.push_back(double(frame) / clip.rate);
    const std::vector<HeardHit> heard = PairClicksWithHits(hits, record.heard);
    if (heard.empty()) {
        Fail("the clicks heard on the sink's monitor do not fit the clip's hits");
        return 1;
    }
    std::vector<PulseTimes> pulseTimes;
    DemoPictureContent picture;
    picture.clip = &clip;
    for (const PadPulse &pulse : PulsesOf(record.rumbles)) {
        const double on = ClipSecondsAt(heard, pulse.on);
        const std::optional<double> off =
            pulse.off ? std::optional(ClipSecondsAt(heard, *pulse.off)) : std::nullopt;
        pulseTimes.push_back({on, off});
        picture.pulses.push_back({on, off.value_or(on + 0.1)});
    }
    const std::vector<TimelineEntry> timeline = MatchPulsesToHits(
        hits, pulseTimes, kAnswerWindowSeconds, kHeardLateSeconds, kBackToBackSeconds);
    const std::string text = FormatTimeline(timeline);

    // The first answered hit, close up, with its pulse placed on the clip as in the overview.
    for (const TimelineEntry &entry : timeline) {
        if (!entry.hit || !entry.on || !entry.off)
            continue;
        const size_t hit = size_t(std::find(hits.begin(), hits.end(), *entry.hit) - hits.begin());
        const size_t pulse =
            size_t(std::find_if(pulseTimes.begin(), pulseTimes.end(),
                                [&](const PulseTimes &p) { return p.on == *entry.on; }) -
                   pulseTimes.begin());
        picture.closeUpHit = hit;
        picture.closeUpPulse = picture.pulses[pulse];
        break;
    }
    picture.summary =
        QString::fromStdString(text.substr(0, text.find('\n'))) +
        QStringLiteral(".\nLatency runs from the moment a hit reached the sink's monitor, where "
                       "any recorder could hear it, to the pad's \"on\".");
    picture.headline = QString::fromStdString(TimelineHeadline(timeline));
    picture.window = record.window;

    std::printf("Thrumlet demo: a %.1f s clip, Start, the clip, Stop\n"
                "Each hit is a click written into the clip (%s),\nthe kind of sign flicker the "
                "detector answers; the drum sounds, the music and the room\ntone around the "
                "clicks set nothing off.\n%s.\n%s",
                clip.Seconds(), ClickText().c_str(), picture.headline.toStdString().c_str(),
                text.c_str());
    if (std::any_of(timeline.begin(), timeline.end(), [](auto &entry) { return entry.again; }))
        std::printf("(again: the detector keeps nothing from one packet to the next, so a click "
                    "that a packet\nboundary cut can be seen on both sides of it; the second "
                    "detection came during the\nfirst pulse, and the pulse worker gave another "
                    "straight after)\n");
    if (record.heard.size() != hits.size())
        std::printf("(the sink's monitor gave %zu of the %zu hits' clicks intact)\n",
                    record.heard.size(), hits.size());
    if (!DrawDemoPicture(picture).save(QString::fromStdString(options->out), "PNG")) {
        Fail("could not write the picture");
        return 1;
    }
    std::printf("picture: %s\n", options->out.c_str());
    return pulseTimes.empty() ? 1 : 0;
}
