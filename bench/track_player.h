#pragma once
// Streams a JumpTrack into an AudioPlayer for as long as wanted, keeping only about a second
// queued ahead of the server, so that runs of many minutes hold little memory.

#include <cstddef>
#include <functional>

#include "jump_track.h"
#include "real_parts/audio_player.h"

// Plays frames [first, first + frames) of track and returns once the server has asked for all
// of them; false when the player is gone or stops taking sound. tick, when given, is called
// about every 50 ms with the number of frames the server has taken so far in this call.
bool PlayTrack(AudioPlayer &player, const JumpTrack &track, size_t first, size_t frames,
               const std::function<void(size_t framesTaken)> &tick = {});
