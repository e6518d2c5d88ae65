/*
 * Turns a record of motor commands into on/off pulses, matches those pulses to the hits of a clip
 * and prints the result as text. Pulses and heard clicks are steady_clock instants while hits are
 * seconds on the clip, so the clicks are paired with hits first, and those pairs let ClipSecondsAt
 * convert an instant to clip seconds. Matching needs both sides on that one scale. Its entries
 * feed both the headline and the table. The functions share no state and work from their arguments
 * alone.
 */
#include "pulse_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

std::vector<PadPulse> PulsesOf(const std::vector<VirtualPad::Rumble> &rumbles) {
    std::vector<PadPulse> pulses;
    bool on = false;
    for (const VirtualPad::Rumble &rumble : rumbles) {
        // One running motor is enough, so a pulse lasts until both strengths are zero.
        const bool motorsOn = rumble.low != 0 || rumble.high != 0;
        // Only changes of state count: a command that alters the strength while a motor runs
        // neither splits nor restarts the pulse. Since on is true only after a push, back() below
        // always has an element.
        if (motorsOn && !on)
            pulses.push_back({rumble.at, std::nullopt});
        else if (!motorsOn && on)
            pulses.back().off = rumble.at;
        on = motorsOn;
    }
    return pulses;
}

std::vector<HeardHit>
PairClicksWithHits(const std::vector<double> &hits,
                   const std::vector<std::chrono::steady_clock::time_point> &heard) {
    std::vector<HeardHit> best;
    if (heard.size() == hits.size()) {
        // A playback that stalls between two hits changes their spacing: order alone decides.
        for (size_t i = 0; i < hits.size(); ++i)
            best.push_back({hits[i], heard[i]});
        return best;
    }
    double bestMismatch = std::numeric_limits<double>::infinity();
    // Tries each hit for the first click; each later click takes the hit after the previous one
    // that the clip's spacing places nearest to it.
    for (size_t first = 0; first < hits.size() && !heard.empty(); ++first) {
        // The first pair is fixed by assumption, and the rest follows greedily from the gaps
        // between clicks. With hits 0.6, 1.0, 1.4, 1.7, 2.0 and clicks at 5.600, 6.001, 6.702,
        // 7.002 s, starting at 0.6 gives 1.0, 1.7, 2.0 with a mismatch of about 0.002 s. Starting
        // at 1.0 runs out of hits after three pairs.
        std::vector<HeardHit> pairs = {{hits[first], heard[0]}};
        double mismatch = 0;
        size_t hit = first;
        for (size_t click = 1; click < heard.size() && hit + 1 < hits.size(); ++click) {
            const double since =
                std::chrono::duration<double>(heard[click] - heard[click - 1]).count();
            auto distance = [&](size_t i) { return std::abs(hits[i] - hits[hit] - since); };
            size_t next = hit + 1;
            // Hits ascend, so the distance shrinks and then grows, and the walk can stop at the
            // first hit that is no nearer. A tie keeps the earlier hit.
            while (next + 1 < hits.size() && distance(next + 1) < distance(next))
                ++next;
            // Must come before hit moves on, because distance captures hit by reference and
            // measures from it.
            mismatch += distance(next);
            hit = next;
            pairs.push_back({hits[hit], heard[click]});
        }
        // A start that ran out of hits leaves clicks unpaired and is dropped. More clicks than
        // hits therefore always gives an empty result. On equal mismatch the earliest start wins.
        if (pairs.size() == heard.size() && mismatch < bestMismatch) {
            bestMismatch = mismatch;
            best = std::move(pairs);
        }
    }
    return best;
}

double ClipSecondsAt(const std::vector<HeardHit> &hits, std::chrono::steady_clock::time_point t) {
    // Finds the first hit heard strictly after t, so a t equal to a hit's moment is anchored on
    // that hit.
    const auto after = std::upper_bound(
        hits.begin(), hits.end(), t, [](auto at, const HeardHit &hit) { return at < hit.heardAt; });
    const HeardHit &anchor = after == hits.begin() ? hits.front() : *(after - 1);
    const double seconds =
        anchor.clipSeconds + std::chrono::duration<double>(t - anchor.heardAt).count();
    // The cap applies only between two hits. With hits 1.0 and 2.0 heard at 1.0 s and 2.3 s, t =
    // 2.2 s gives 2.2, capped to 2.0.
    return after == hits.end() || after == hits.begin() ? seconds
                                                        : std::min(seconds, after->clipSeconds);
}

std::vector<TimelineEntry> MatchPulsesToHits(const std::vector<double> &hits,
                                             const std::vector<PulseTimes> &pulses, double window,
                                             double early, double backToBack) {
    std::vector<TimelineEntry> entries;
    std::vector<bool> answered(hits.size(), false);
    // The "off" of the last pulse that answered a hit, while the next pulse is back to back.
    std::optional<double> answerEnded;
    for (const PulseTimes &pulse : pulses) {
        const auto after = std::upper_bound(hits.begin(), hits.end(), pulse.on + early);
        const size_t latest = size_t(after - hits.begin());
        // Only the nearest hit up to on + early is a candidate; if it is taken, older ones are not
        // tried. For a hit at 5.0 and an "on" at 4.995 the difference is -0.005, which passes the
        // window.
        if (latest > 0 && !answered[latest - 1] && pulse.on - hits[latest - 1] <= window) {
            answered[latest - 1] = true;
            entries.push_back({hits[latest - 1], pulse.on, pulse.off});
            answerEnded = pulse.off;
        } else {
            // A pulse still on leaves answerEnded empty, so nothing after it counts as again.
            const bool again = answerEnded && pulse.on - *answerEnded <= backToBack;
            entries.push_back({std::nullopt, pulse.on, pulse.off, again});
            // Moves the end forward so that a chain of back-to-back pulses stays marked. An
            // unrelated pulse leaves it unchanged.
            if (again)
                answerEnded = pulse.off;
        }
    }
    // These are appended after all the pulses, so the entries are out of time order until the
    // sort.
    for (size_t i = 0; i < hits.size(); ++i)
        if (!answered[i])
            entries.push_back({hits[i], std::nullopt, std::nullopt});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TimelineEntry &a, const TimelineEntry &b) {
                         return a.hit.value_or(*a.on) < b.hit.value_or(*b.on);
                     });
    return entries;
}

namespace {

std::string Seconds(std::optional<double> value) {
    char text[32];
    if (!value)
        return "-";
    std::snprintf(text, sizeof text, "%.3f", *value);
    return text;
}

// The result is negative when second precedes first, as for a hit noted just after its pulse
// began.
std::string Milliseconds(std::optional<double> first, std::optional<double> second) {
    char text[32];
    if (!first || !second)
        return "-";
    std::snprintf(text, sizeof text, "%.1f", (*second - *first) * 1000);
    return text;
}

} // namespace

std::string TimelineHeadline(const std::vector<TimelineEntry> &entries) {
    size_t hits = 0, answered = 0, again = 0, unexplained = 0;
    for (const TimelineEntry &entry : entries) {
        hits += entry.hit.has_value();
        answered += entry.hit && entry.on;
        again += entry.again;
        // Pulses marked again have no hit either, but are already counted above.
        unexplained += !entry.hit && !entry.again;
    }
    char line[120];
    // The noun follows the number of hits, the ending either count: "1 of 2 clicks became a
    // pulse".
    std::snprintf(line, sizeof line, "%zu of %zu click%s became %s", answered, hits,
                  hits == 1 ? "" : "s", hits == 1 || answered == 1 ? "a pulse" : "pulses");
    // Copies the text out, since line is reused for the parts below.
    std::string text = line;
    if (again) {
        std::snprintf(line, sizeof line, ", %zu of them twice", again);
        text += line;
    }
    if (unexplained) {
        std::snprintf(line, sizeof line, ", %zu pulse%s answered no click", unexplained,
                      unexplained == 1 ? "" : "s");
        text += line;
    }
    return text;
}

std::string FormatTimeline(const std::vector<TimelineEntry> &entries) {
    size_t hits = 0, pulses = 0, answered = 0;
    std::vector<double> latencies;
    for (const TimelineEntry &entry : entries) {
        hits += entry.hit.has_value();
        pulses += entry.on.has_value();
        if (entry.hit && entry.on) {
            ++answered;
            latencies.push_back((*entry.on - *entry.hit) * 1000);
        }
    }
    // The median and the maximum are both read by position.
    std::sort(latencies.begin(), latencies.end());

    std::string text;
    char line[160];
    auto s = [](size_t count) { return count == 1 ? "" : "s"; };
    std::snprintf(line, sizeof line, "%zu hit%s played, %zu pulse%s recorded, %zu hit%s answered",
                  hits, s(hits), pulses, s(pulses), answered, s(answered));
    text += line;
    // Without this check, size() - 1 would wrap around and back() would have no element.
    if (!latencies.empty()) {
        // An even count takes the lower of the two middle values: 10 and 30 ms give a median of
        // 10.
        std::snprintf(line, sizeof line, "; latency median %.1f ms, max %.1f ms",
                      latencies[(latencies.size() - 1) / 2], latencies.back());
        text += line;
    }
    text += "\n";
    std::snprintf(line, sizeof line, "%9s %9s %9s %13s %11s\n", "hit (s)", "on (s)", "off (s)",
                  "latency (ms)", "pulse (ms)");
    text += line;
    for (const TimelineEntry &entry : entries) {
        // The order matters: an entry marked again has no hit, so testing the hit first would
        // label it "no hit".
        const char *note = !entry.on     ? "  no pulse"
                           : entry.again ? "  again, back to back"
                           : !entry.hit  ? "  no hit"
                                         : "";
        // The column widths must match those of the heading row above. The temporary strings
        // behind c_str() live until the call ends.
        std::snprintf(line, sizeof line, "%9s %9s %9s %13s %11s%s\n", Seconds(entry.hit).c_str(),
                      Seconds(entry.on).c_str(), Seconds(entry.off).c_str(),
                      Milliseconds(entry.hit, entry.on).c_str(),
                      Milliseconds(entry.on, entry.off).c_str(), note);
        text += line;
    }
    return text;
}
