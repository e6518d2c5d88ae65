#pragma once
// A long test signal made piece by piece: a quiet, music-like melody with a short burst of sharp
// jumps at a fixed period. Every frame depends only on its index, so a benchmark can stream many
// minutes of it in pieces and still know the frame at which each jump starts.
//
// The melody's voice crosses zero only once per half cycle, far below the rates at which the
// transient detector fires, so that only the bursts cause pulses. A burst is +1, -1, -1, +1, -1,
// -1, +1: the transient detector, which pairs frames from the start of each packet, finds it
// whichever frame a packet starts on, and finds it once, so that one burst asks for one pulse.
// A burst that a packet boundary cuts may go unseen, as any jump cut that way.

#include <cstddef>
#include <vector>

struct JumpTrack {
    unsigned rate = 48000;
    unsigned channels = 2;
    size_t firstJump = 0; // frame at which the first burst starts
    size_t period = 0;    // frames from one burst to the next; 0 for no bursts at all
    float loudness = 0.25f;
};

inline constexpr size_t kJumpBurstFrames = 7;

// Frames [first, first + frames) of track, interleaved, the same value on every channel.
std::vector<float> TrackPiece(const JumpTrack &track, size_t first, size_t frames);

// The frame at which burst number k (from 0) starts.
size_t JumpStart(const JumpTrack &track, size_t k);
