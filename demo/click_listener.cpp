/*
 * Finds an exact run of samples in recorded sound and keeps the arrival time of each match. The
 * recorder hands packets to Take, which drops a partial match at a hole and otherwise passes them
 * to Scan. The match position outlives each call, so a click may span packets.
 */
#include "click_listener.h"

#include <string>
#include <utility>

#include "real_parts/audio_server.h"

using Clock = std::chrono::steady_clock;

ClickListener::ClickListener(unsigned rate, unsigned channels, std::vector<float> click)
    : channels_(channels), click_(std::move(click)),
      recorder_(rate, channels, std::string(AudioServer::kSinkName) + ".monitor",
                [this](const float *samples, size_t frames, Clock::time_point at) {
                    Take(samples, frames, at);
                }) {}

ClickListener::~ClickListener() = default;

bool ClickListener::Ready() const {
    return recorder_.Ready();
}

std::vector<Clock::time_point> ClickListener::Heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
}

void ClickListener::Take(const float *samples, size_t frames, Clock::time_point arrived) {
    if (!samples) { // a hole: a click cut by it is not heard
        matched_ = 0;
        return;
    }
    Scan(samples, frames, arrived);
}

void ClickListener::Scan(const float *samples, size_t frames, Clock::time_point arrived) {
    for (size_t frame = 0; frame < frames; ++frame) {
        const float sample = samples[frame * channels_];
        // The mismatched sample is tried again as a click's first: for a click starting 0.9, -0.9,
        // hearing 0.9, 0.9 leaves one sample matched, not none.
        if (sample != click_[matched_])
            matched_ = 0; // nothing before a click is at its level, so a click restarts cleanly
        if (sample != click_[matched_])
            continue;
        // A click split over two packets keeps the earlier packet's time.
        if (matched_ == 0)
            matchStartedAt_ = arrived;
        if (++matched_ < click_.size())
            continue;
        matched_ = 0;
        {
            std::lock_guard lock(mutex_);
            heard_.push_back(matchStartedAt_);
        }
    }
}
