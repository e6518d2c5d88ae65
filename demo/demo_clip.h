#pragma once
// The demo's sound: a fixed clip of drum-like hits, each opened by a written-in click, quiet
// passages and a stretch of music-like sound, generated from a fixed seed so that every run plays
// exactly the same samples.
//
// Each hit opens with a ten-frame full-scale click, the sharp jumps the detector answers, whole
// on one side of whatever packet boundary falls in it; the drum body that follows it, the quiet
// room tone and the music change too smoothly from sample to sample to set it off.

#include <cstddef>
#include <string>
#include <vector>

struct ClipSection {
    double start; // seconds from the clip's first frame
    double end;
    std::string label;
};

struct DemoClip {
    unsigned rate = 0;
    unsigned channels = 0;
    std::vector<float> samples;    // interleaved
    std::vector<size_t> hitFrames; // the first frame of each hit's click, ascending
    std::vector<ClipSection> sections;

    size_t Frames() const { return channels ? samples.size() / channels : 0; }
    double Seconds() const { return rate ? double(Frames()) / rate : 0.0; }
    // The first channel of frame i.
    float FirstChannel(size_t frame) const { return samples[frame * channels]; }
};

inline constexpr double kFullClipSeconds = 9.0;

// The first-channel samples of every hit's click, from its first frame on.
std::vector<float> HitClick();

// The clip's first seconds (the whole clip when seconds is at least kFullClipSeconds); hits
// whose click would not fit are left out.
DemoClip MakeDemoClip(double seconds = kFullClipSeconds, unsigned rate = 48000,
                      unsigned channels = 2);
