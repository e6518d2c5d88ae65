#pragma once
// The picture of a run, one drawing for thrumlet-scan and the demo: the first channel's envelope
// over time, a lane of the marked frames (packets that fired, or hits), a lane of the motors'
// pulses with each pulse also shaded over the sound, a time axis in seconds (minutes when long)
// and, for the scan, a title and summary above. Every pulse and mark takes at least the column
// its first frame falls into, however short it is against the whole.

#include <cstdint>
#include <string>
#include <vector>

#include "pulse_schedule.h"
#include "raster.h"
#include "signal_envelope.h"

// Colours a reader of the picture looks for.
constexpr Rgb kWaveColour{0x2b, 0x57, 0x97};
constexpr Rgb kMarkColour{0xd6, 0x27, 0x28};
constexpr Rgb kMotorsColour{0xe6, 0x78, 0x00};
constexpr Rgb kPulseShadeColour{0xfc, 0xdc, 0xb8};
constexpr Rgb kPulseStartColour{0x8a, 0x46, 0x00}; // a pulse's first column, when it has three

// A stretch of the sound shaded and named in the demo's picture (every other one is shaded).
struct PictureSection {
    int64_t start, end; // frames
    std::string label;
};

struct RunPanel {
    const SignalEnvelope *envelope = nullptr;
    uint32_t rate = 0;
    int64_t spanFrames = 0; // frames [0, spanFrames) are shown
    std::vector<ScheduledPulse> pulses;
    std::string marksName; // the marks lane's label
    std::vector<PictureSection> sections;
};

// Where a panel's parts lie in the raster. The plot and both lanes share their columns: frames
// [s, e) are drawn in the columns from plotLeft + ColumnsOfFrames(s, e, spanFrames, plotWidth).
struct PanelLayout {
    int scale = 1; // pixels a font dot
    int plotLeft = 0, plotTop = 0, plotWidth = 0, plotHeight = 0;
    int laneHeight = 0;
    int marksTop = 0, motorsTop = 0;
    int axisTop = 0;
};

// A panel filling the rectangle, its labels at the given font scale.
PanelLayout LayOutPanel(int x, int y, int width, int height, int scale);
// The frames a panel shows: the whole sound, and a pulse that runs on after it.
int64_t PanelSpan(int64_t soundFrames, const std::vector<ScheduledPulse> &pulses);
// An empty raster with the pictures' palette.
Raster MakePictureRaster(int width, int height);
void DrawRunPanel(Raster &raster, const PanelLayout &layout, const RunPanel &panel);

// thrumlet-scan's picture: a title (the file's name), a summary line and the panel.
constexpr int kLeastPictureWidth = 400, kLeastPictureHeight = 200;
constexpr int kMostPictureWidth = 8000, kMostPictureHeight = 4000;
constexpr int kDefaultPictureWidth = 1600, kDefaultPictureHeight = 500;

struct ScanPicture {
    std::string title;
    std::string summary;
    RunPanel panel;
};

PanelLayout ScanPictureLayout(int width, int height);
Raster DrawScanPicture(const ScanPicture &picture, int width, int height);
