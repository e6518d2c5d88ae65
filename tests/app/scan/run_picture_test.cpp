// The picture drawn in-process from a scan, as thrumlet-scan and the demo draw it, and read back
// through libpng: each pulse in the columns its time overlaps, each start apart from the pulse
// before it, the fired packets and the sound where they are.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

#include "packet_scan.h"
#include "picture_reading.h"
#include "run_picture.h"
#include "signal_envelope.h"

namespace {

using namespace scan_tool;

constexpr uint32_t kRate = 48000;

// Stereo silence with white noise at -6 dBFS over each stretch.
std::vector<float> Bursts(double seconds, const std::vector<std::pair<double, double>> &stretches) {
    std::vector<float> samples(size_t(seconds * kRate) * 2);
    std::mt19937 engine(3);
    for (auto [from, to] : stretches)
        for (size_t frame = size_t(from * kRate); frame < size_t(to * kRate); ++frame)
            samples[2 * frame] = samples[2 * frame + 1] =
                0.5f * float(double(engine()) / 4294967296.0 * 2.0 - 1.0);
    return samples;
}

struct Drawn {
    PacketScan scan;
    ReadPicture picture;
    PanelLayout layout;
    int64_t span = 0;
};

// Scans the samples in blocks of a reader's size, gathering the envelope on the way, and draws
// them at width by height.
Drawn ScanAndDraw(const std::vector<float> &samples, int width, int height) {
    Drawn drawn;
    drawn.layout = ScanPictureLayout(width, height);
    SignalEnvelope envelope = MakeSignalEnvelope(drawn.layout.plotWidth);
    EXPECT_TRUE(BeginPacketScan(drawn.scan, kRate, 2));
    drawn.scan.fired = [&](int64_t start, int64_t end) { MarkFrames(envelope, start, end); };
    for (size_t at = 0; at < samples.size(); at += 2 * 8192) {
        const size_t frames = std::min<size_t>(8192, (samples.size() - at) / 2);
        GatherFrames(envelope, samples.data() + at, frames, 2);
        ScanFrames(drawn.scan, samples.data() + at, frames);
    }
    EndPacketScan(drawn.scan);
    ScanPicture picture;
    picture.title = "bursts.wav";
    picture.summary = "a summary";
    picture.panel.envelope = &envelope;
    picture.panel.rate = kRate;
    picture.panel.pulses = drawn.scan.schedule.pulses;
    drawn.span = PanelSpan(drawn.scan.packets * drawn.scan.packetFrames, picture.panel.pulses);
    picture.panel.spanFrames = drawn.span;
    picture.panel.marksName = "fired";

    char path[] = "/tmp/thrumlet-picture-test-XXXXXX";
    const int descriptor = mkstemp(path);
    EXPECT_GE(descriptor, 0);
    const std::string png = EncodePng(DrawScanPicture(picture, width, height));
    EXPECT_EQ(write(descriptor, png.data(), png.size()), ssize_t(png.size()));
    close(descriptor);
    drawn.picture = ReadPng(path);
    unlink(path);
    EXPECT_TRUE(drawn.picture.ok);
    return drawn;
}

std::vector<int64_t> Starts(const PacketScan &scan) {
    std::vector<int64_t> starts;
    for (const ScheduledPulse &pulse : scan.schedule.pulses)
        starts.push_back(pulse.start);
    return starts;
}

TEST(RunPicture, EachPulseIsABandInTheColumnsOfItsTime) {
    const std::vector<std::pair<double, double>> bursts = {
        {0.5, 0.55}, {1.5, 1.55}, {2.5, 2.8}, {4.2, 4.25}};
    for (auto [width, height] : {std::pair{1600, 500}, {400, 200}, {3000, 800}}) {
        SCOPED_TRACE(width);
        const Drawn drawn = ScanAndDraw(Bursts(6.0, bursts), width, height);
        const std::vector<int64_t> starts = Starts(drawn.scan);
        ASSERT_GE(starts.size(), 6u); // the long burst gives pulses back to back
        const int columns = drawn.layout.plotWidth;
        const Lanes lanes = ReadLanes(drawn.picture, drawn.layout);
        EXPECT_EQ(lanes.motors, PulseColumns(starts, kRate / 10, drawn.span, columns));
        std::set<int> startColumns;
        for (int64_t start : starts)
            startColumns.insert(Column(start, drawn.span, columns));
        EXPECT_EQ(lanes.pulseStarts, startColumns);
        const std::set<int> burstColumns = ColumnsOfSeconds(bursts, drawn.span, columns, kRate);
        EXPECT_FALSE(lanes.marks.empty());
        EXPECT_TRUE(WithinAColumnOf(lanes.marks, burstColumns));
        const std::set<int> loud = LoudColumns(drawn.picture, drawn.layout, 0.3);
        EXPECT_TRUE(WithinAColumnOf(loud, burstColumns));
        EXPECT_TRUE(WithinAColumnOf(burstColumns, loud));
    }
}

} // namespace
