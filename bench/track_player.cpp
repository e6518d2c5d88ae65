/*
 * Feeds a player from a polling loop that compares the frames queued in this call with the frames
 * the server has taken since it began. Each pass reports progress, tests for the end and for a
 * stall, tops up the queue and sleeps one tick.
 */
#include "track_player.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTick = 50ms;
constexpr auto kStallLimit = 5s;    // the server took nothing for this long
constexpr size_t kPieceDivisor = 4; // a piece is a quarter of a second

} // namespace

bool PlayTrack(AudioPlayer &player, const JumpTrack &track, size_t first, size_t frames,
               const std::function<void(size_t framesTaken)> &tick) {
    // The player's count may include earlier sound, so progress is measured from here.
    const size_t start = player.FramesWritten();
    const size_t ahead = track.rate; // frames queued beyond what the server took
    // At least one frame: a rate of 3 would give 3 / 4 = 0, and the queueing loop would never
    // advance.
    const size_t piece = std::max<size_t>(track.rate / kPieceDivisor, 1);
    size_t queued = 0;
    size_t lastTaken = 0;
    Clock::time_point lastProgress = Clock::now();
    for (;;) {
        if (!player.Ready())
            return false;
        const size_t taken = player.FramesWritten() - start;
        if (tick)
            tick(taken);
        if (taken >= frames)
            return true;
        if (taken != lastTaken) {
            lastTaken = taken;
            lastProgress = Clock::now();
        } else if (Clock::now() - lastProgress > kStallLimit) {
            return false;
        }
        // At 48000 Hz the first pass queues four pieces of 12000; once 100 frames are taken, 48000
        // < 48100 admits a fifth. The lead can thus exceed a second by almost one piece.
        while (queued < frames && queued < taken + ahead) {
            const size_t count = std::min(piece, frames - queued);
            player.Play(TrackPiece(track, first + queued, count));
            queued += count;
        }
        std::this_thread::sleep_for(kTick);
    }
}
