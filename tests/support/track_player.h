#pragma once
// Streams a JumpTrack into an AudioPlayer for as long as wanted, keeping only about a second
// queued ahead of the server, so that runs of many minutes hold little memory.

#include <cstddef>
#include <functional>

#include "support/audio_player.h"
#include "support/jump_track.h"

// Plays frames [first, first + frames) of track and returns once the server has asked for all
// of them; false when the player is gone or stops taking sound. tick, when given, is called
// about every 50 ms with the number of frames the server has taken so far in this call.
bool PlayTrack(AudioPlayer &player, const JumpTrack &track, size_t first, size_t frames,
               const std::function<void(size_t framesTaken)> &tick = {});
