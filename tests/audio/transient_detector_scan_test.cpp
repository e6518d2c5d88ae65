// How far the detector reads: packets whose tail lies on pages that nothing may read, or whose
// first read there clears running, show where a scan stopped.

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "audio/transient_detector.h"
#include "checks/guarded_bytes.h"
#include "checks/run_checks.h"
#include "run/run_state.h"

namespace {

// Mono 32-bit float frames: +1, -1, -1, +1 fires at 48000 in the step that starts at the third.
const std::vector<float> kJump = {1.0f, -1.0f, -1.0f, 1.0f};
constexpr float kCalm = 0.25f; // a steady level never fires

std::vector<uint8_t> MonoFloat(const std::vector<float> &samples) {
    std::vector<uint8_t> bytes;
    for (float sample : samples) {
        const uint32_t pattern = std::bit_cast<uint32_t>(sample);
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(pattern >> (8 * i)));
    }
    return bytes;
}

// frames of steady level with the jump written in at frame at.
std::vector<float> CalmWithJumpAt(size_t frames, size_t at) {
    std::vector<float> samples(frames, kCalm);
    std::copy(kJump.begin(), kJump.end(), samples.begin() + at);
    return samples;
}

class DetectorScan : public ArmedRunState<> {
protected:
    void SetUp() override {
        ArmedRunState::SetUp();
        g_runState.bitsPerSample = 32;
        g_runState.channels = 1;
        g_runState.sampleRate = 48000;
    }
    bool EventWasSet() const { return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }
};

TEST_F(DetectorScan, SetsTheEventOnceAndLeavesTheRestOfThePacketUnread) {
    // The jump at the start, then a second one beyond the guard: a scan that went on after the
    // first set would read the guarded pages and set the event again there.
    std::vector<float> samples = CalmWithJumpAt(2048, 0);
    std::copy(kJump.begin(), kJump.end(), samples.begin() + 1536);
    const GuardedBytes packet(MonoFloat(samples), 4096);
    ASSERT_TRUE(packet.Ready());

    DetectTransient(packet.Data(), int32_t(samples.size() * 4));

    EXPECT_TRUE(EventWasSet());
    EXPECT_FALSE(packet.Touched()) << "the scan went on after it had set the event";
}

void ClearRunning() {
    g_runState.running.store(0);
}

TEST_F(DetectorScan, ClearingRunningMidScanAbandonsThePacketAtTheNextStep) {
    // running is cleared the moment the scan reaches byte 64 (frame 16); the jump fires only in
    // the step that starts at frame 26, which is never begun.
    const std::vector<float> samples = CalmWithJumpAt(32, 24);
    const GuardedBytes packet(MonoFloat(samples), 64, ClearRunning);
    ASSERT_TRUE(packet.Ready());

    DetectTransient(packet.Data(), int32_t(samples.size() * 4));

    ASSERT_TRUE(packet.Touched()) << "the scan never reached the frame that clears running";
    EXPECT_FALSE(EventWasSet()) << "the scan went on after running was cleared";
}

TEST_F(DetectorScan, TheSamePacketsFireWhenNothingIntervenes) {
    for (const auto &samples : {CalmWithJumpAt(2048, 0), CalmWithJumpAt(32, 24)}) {
        const std::vector<uint8_t> bytes = MonoFloat(samples);
        DetectTransient(bytes.data(), int32_t(bytes.size()));
        EXPECT_TRUE(EventWasSet()) << samples.size() << " frames";
    }
}

} // namespace
