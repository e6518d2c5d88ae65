#pragma once
// The pulses a pad received, read from its rumble record, and which hit of the clip each one
// answered.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "real_parts/virtual_pad.h"

struct PadPulse {
    std::chrono::steady_clock::time_point on;
    std::optional<std::chrono::steady_clock::time_point> off; // none while still on
};

// A pulse starts with a command that turns a motor on while both were off and ends with the
// next command that turns both off. Commands that turn off motors already off mark nothing.
std::vector<PadPulse> PulsesOf(const std::vector<VirtualPad::Rumble> &rumbles);

// A hit's place on the clip and the moment it was heard.
struct HeardHit {
    double clipSeconds;
    std::chrono::steady_clock::time_point heardAt;
};

// Pairs the moments clicks were heard with the hits of the clip (seconds, ascending) they belong
// to. Each click heard is one hit, in order. Should the monitor have garbled a click, so that
// fewer are heard than played, the pairing is the one whose spacing of moments best matches the
// spacing of the hits. Empty when the clicks do not fit the hits.
std::vector<HeardHit>
PairClicksWithHits(const std::vector<double> &hits,
                   const std::vector<std::chrono::steady_clock::time_point> &heard);

// Where on the clip the sound heard at t was: the clip runs at its own rate from the last hit
// heard by t (or back from the first hit), never past the next hit, so that a stalled playback
// does not shift what comes after the next hit. Needs at least one hit, in order.
double ClipSecondsAt(const std::vector<HeardHit> &hits, std::chrono::steady_clock::time_point t);

// A pulse in seconds from the clip's start.
struct PulseTimes {
    double on;
    std::optional<double> off;
};

// One line of the timeline, in seconds from the clip's start: a hit and the pulse that answered
// it, a hit no pulse answered, or a pulse no hit explains. A pulse that came back to back after
// the one answering a hit is marked again: the event was set once more while that pulse was on,
// as when both packets on either side of a boundary held enough of the hit's click.
struct TimelineEntry {
    std::optional<double> hit;
    std::optional<double> on;
    std::optional<double> off;
    bool again = false; // hit is then empty
};

// A pulse answers the latest hit before its "on" that no earlier pulse answered, when that hit is
// at most window seconds older; a hit up to early seconds after the "on" counts as before it,
// since whoever noted the hit may have been woken later than the capture worker. A pulse that
// answers none and starts at most backToBack seconds after the "off" of a pulse that answered one
// is that hit's again. Hits and pulses both ascending; entries come in time order.
std::vector<TimelineEntry> MatchPulsesToHits(const std::vector<double> &hits,
                                             const std::vector<PulseTimes> &pulses, double window,
                                             double early, double backToBack);

// What the run showed, in a few words: how many of the hits' clicks became pulses, how many of
// those pulsed twice, and how many pulses answered no click.
std::string TimelineHeadline(const std::vector<TimelineEntry> &entries);

// The timeline as a small table, one entry a line, with a summary line first.
std::string FormatTimeline(const std::vector<TimelineEntry> &entries);
