/*
 * A panel is arithmetic first and painting second: LayOutPanel splits a rectangle into plot, lanes
 * and axis, and DrawRunPanel fills these from back to front, so that a later layer covers an
 * earlier one. Pulses, sections and the envelope reach their columns through the same
 * ColumnsOfFrames mapping, which keeps them aligned. Colours are palette positions, so the raster
 * has to come from MakePictureRaster. DrawScanPicture joins these steps and adds the title and
 * summary.
 */
#include "run_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

enum Colour : uint8_t {
    kWhite,
    kInk,
    kMuted,
    kGrid,
    kPlotBackground,
    kPulseShade,
    kMotors,
    kWave,
    kMark,
    kFrame,
    kSectionShade,
    kLane,
    kPulseStart,
};

constexpr int kLabelCells = 8; // left of the plot: the lanes' names and the amplitudes

// Text cut short with "..." where it would be wider than width.
std::string Fitted(const std::string &text, int width, int scale) {
    if (TextWidth(text, scale) <= width)
        return text;
    std::string cut = text;
    // The dots count towards the width while characters are dropped. Where not even the dots fit,
    // they are returned alone.
    while (!cut.empty() && TextWidth(cut + "...", scale) > width)
        cut.pop_back();
    return cut + "...";
}

// A number without trailing zeros: "0.5", "12", "0.05".
std::string Number(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string shown = text;
    // Only text with a point is trimmed, otherwise "10" would turn into "1".
    if (shown.find('.') != std::string::npos) {
        while (shown.back() == '0')
            shown.pop_back();
        if (shown.back() == '.')
            shown.pop_back();
    }
    // A small negative value can round to zero: -0.01 with one decimal prints "-0.0", which the
    // trimming leaves as "-0".
    return shown == "-0" ? "0" : shown;
}

struct TimeAxis {
    double unitSeconds; // 1 or 60
    const char *title;
    double step; // in units, between labelled ticks
    int decimals;
};

// Seconds up to five minutes, minutes beyond; the smallest 1-2-5 step whose labels do not crowd.
TimeAxis ChooseTimeAxis(double seconds, int plotWidth, int scale) {
    TimeAxis axis =
        seconds > 300 ? TimeAxis{60, "time (min)", 0, 0} : TimeAxis{1, "time (s)", 0, 0};
    // Kept above zero because the unit count is the axis's fallback step.
    const double units = std::max(seconds / axis.unitSeconds, 1e-6);
    // Steps are tried in rising order from 0.0001, so the first that fits is the finest. For 10 s
    // over 500 pixels at scale 1, the label "10" plus four characters of space takes 35 pixels;
    // step 0.5 would need 20 * 35 = 700, step 1 needs 350 and is taken.
    for (int exponent = -4; exponent <= 6; ++exponent) {
        for (double mantissa : {1.0, 2.0, 5.0}) {
            const double step = mantissa * std::pow(10.0, exponent);
            // Steps below one need as many decimals as their power of ten: 0.05 has exponent -2
            // and gets two.
            const int decimals = std::max(0, -exponent);
            const std::string widest = Number(std::floor(units / step) * step, decimals);
            const int room = TextWidth(widest + "0000", scale);
            if (units / step * room <= plotWidth) {
                axis.step = step;
                axis.decimals = decimals;
                return axis;
            }
        }
    }
    // No step fitted, so a single step spans the whole axis.
    axis.step = units;
    return axis;
}

void DrawTimeAxis(Raster &raster, const PanelLayout &layout, const RunPanel &panel) {
    const int scale = layout.scale;
    const double seconds = double(panel.spanFrames) / std::max<uint32_t>(panel.rate, 1);
    const TimeAxis axis = ChooseTimeAxis(seconds, layout.plotWidth, scale);
    const double units = seconds / axis.unitSeconds;
    // The small tolerance keeps the last tick when rounding puts it a hair past the end.
    for (int tick = 0; tick * axis.step <= units * (1 + 1e-9); ++tick) {
        const double at = tick * axis.step;
        // A tick at the very end would fall one column past the plot, so it is held to the last
        // one.
        const int x = layout.plotLeft + std::min(int(std::lround(at / units * layout.plotWidth)),
                                                 layout.plotWidth - 1);
        FillRect(raster, x, layout.plotTop, 1, layout.plotHeight, kGrid);
        FillRect(raster, x, layout.axisTop, std::max(1, scale / 2), 3 * scale, kMuted);
        const std::string label = Number(at, axis.decimals);
        DrawText(raster, x - TextWidth(label, scale) / 2, layout.axisTop + 5 * scale, label, scale,
                 kMuted);
    }
    const std::string title = axis.title;
    DrawText(raster, layout.plotLeft + (layout.plotWidth - TextWidth(title, scale)) / 2,
             layout.axisTop + 5 * scale + LineHeight(scale), title, scale, kInk);
}

int AmplitudeRow(const PanelLayout &layout, float amplitude) {
    // Samples beyond full scale are drawn at the plot's edge.
    const double clamped = std::clamp(double(amplitude), -1.0, 1.0);
    // Rows count downwards, so 1 is the top row and -1 the bottom one. In a plot 101 rows high,
    // 0.5 lies 0.25 * 100 = 25 rows below the top.
    return layout.plotTop + int(std::lround((1 - clamped) / 2 * (layout.plotHeight - 1)));
}

void DrawAmplitudeAxis(Raster &raster, const PanelLayout &layout) {
    const int scale = layout.scale;
    for (float amplitude : {1.0f, 0.5f, 0.0f, -0.5f, -1.0f}) {
        const int y = AmplitudeRow(layout, amplitude);
        // Full scale lies on the plot's first and last rows, next to the frame, and gets no grid
        // line.
        if (amplitude != 1.0f && amplitude != -1.0f)
            FillRect(raster, layout.plotLeft, y, layout.plotWidth, 1, kGrid);
        // The halves have a grid line but no label, which is why the labels below need no
        // decimals.
        if (amplitude == 0.5f || amplitude == -0.5f)
            continue;
        const std::string label = Number(amplitude, 0);
        FillRect(raster, layout.plotLeft - 2 * scale, y, 2 * scale, 1, kMuted);
        // Moved up by half of the seven dots above the baseline, so that the figure is centred on
        // its row.
        DrawText(raster, layout.plotLeft - 3 * scale - TextWidth(label, scale), y - 7 * scale / 2,
                 label, scale, kMuted);
    }
}

// DrawRunPanel calls this twice: without labels to lay the shading beneath everything, then with
// labels to put the names over the wave.
void DrawSections(Raster &raster, const PanelLayout &layout, const RunPanel &panel, bool labels) {
    const int scale = layout.scale;
    for (size_t i = 0; i < panel.sections.size(); ++i) {
        const PictureSection &section = panel.sections[i];
        const ColumnRange range =
            ColumnsOfFrames(section.start, section.end, panel.spanFrames, layout.plotWidth);
        const int left = range.first, right = range.last + 1;
        if (!labels) {
            if (i % 2 == 1)
                FillRect(raster, layout.plotLeft + left, layout.plotTop, right - left,
                         layout.plotHeight, kSectionShade);
            continue;
        }
        const std::string label = Fitted(section.label, right - left - 4 * scale, scale);
        const int boxHeight = LineHeight(scale);
        const int y = layout.plotTop + layout.plotHeight - boxHeight - scale;
        // The white box keeps the name readable where the wave runs behind it.
        FillRect(raster, layout.plotLeft + left + scale, y, TextWidth(label, scale) + 2 * scale,
                 boxHeight, kWhite);
        DrawText(raster, layout.plotLeft + left + 2 * scale, y + scale, label, scale, kMuted);
    }
}

// The lines lie one pixel outside the rectangle, so they hide none of its first or last columns
// and rows.
void DrawFrame(Raster &raster, int x, int y, int width, int height) {
    FillRect(raster, x - 1, y - 1, width + 2, 1, kFrame);
    FillRect(raster, x - 1, y + height, width + 2, 1, kFrame);
    FillRect(raster, x - 1, y, 1, height, kFrame);
    FillRect(raster, x + width, y, 1, height, kFrame);
}

void DrawLaneName(Raster &raster, const PanelLayout &layout, int top, const std::string &name) {
    const int scale = layout.scale;
    // One of the label cells is kept free as a gap. The seven left are 42 dots wide, and "motors"
    // needs 35.
    const std::string label = Fitted(name, (kLabelCells - 1) * 6 * scale, scale);
    DrawText(raster, layout.plotLeft - 2 * scale - TextWidth(label, scale),
             top + (layout.laneHeight - 7 * scale) / 2, label, scale, kInk);
}

} // namespace

// Parts are stacked downwards and the plot gets the height that remains. A 1600 by 500 scan
// picture has scale 2 and a panel 444 high: less 8 above, 12 for gaps, 36 for lanes and 54 for the
// axis, the plot is 334 high.
PanelLayout LayOutPanel(int x, int y, int width, int height, int scale) {
    PanelLayout layout;
    layout.scale = scale;
    layout.plotLeft = x + kLabelCells * 6 * scale;
    // The four cells on the right leave room for the last tick's label, which is centred on its
    // tick and so reaches past the plot.
    layout.plotWidth = std::max(1, width - (layout.plotLeft - x) - 4 * 6 * scale);
    layout.laneHeight = 9 * scale;
    const int gap = 2 * scale;
    const int axisHeight = 5 * scale + 2 * LineHeight(scale);
    const int above = 4 * scale; // the top amplitude's label reaches above the plot
    layout.plotTop = y + above;
    layout.plotHeight = std::max(1, height - above - 3 * gap - 2 * layout.laneHeight - axisHeight);
    layout.marksTop = layout.plotTop + layout.plotHeight + gap;
    layout.motorsTop = layout.marksTop + layout.laneHeight + gap;
    layout.axisTop = layout.motorsTop + layout.laneHeight + gap;
    return layout;
}

// Only the last pulse's end is looked at, so the pulses must be in order of time. The result is at
// least 1 because the time axis and the column mapping divide by it.
int64_t PanelSpan(int64_t soundFrames, const std::vector<ScheduledPulse> &pulses) {
    const int64_t span = pulses.empty() ? soundFrames : std::max(soundFrames, pulses.back().end);
    return std::max<int64_t>(span, 1);
}

Raster MakePictureRaster(int width, int height) {
    // The entries stand in the order of Colour, as a pixel holds a position in this list: kMotors
    // is 6 and finds the seventh entry. A colour added or moved in one place must be changed in
    // the other too.
    return MakeRaster(width, height,
                      {{0xff, 0xff, 0xff},
                       {0x22, 0x22, 0x22},
                       {0x6b, 0x6b, 0x6b},
                       {0xe3, 0xe5, 0xea},
                       {0xfb, 0xfb, 0xfd},
                       kPulseShadeColour,
                       kMotorsColour,
                       kWaveColour,
                       kMarkColour,
                       {0xb8, 0xbc, 0xc6},
                       {0xf0, 0xf2, 0xf7},
                       {0xf0, 0xf1, 0xf4},
                       kPulseStartColour},
                      kWhite);
}

void DrawRunPanel(Raster &raster, const PanelLayout &layout, const RunPanel &panel) {
    const int columns = layout.plotWidth;
    // The backgrounds go first, since each fill overwrites what is beneath it.
    FillRect(raster, layout.plotLeft, layout.plotTop, columns, layout.plotHeight, kPlotBackground);
    FillRect(raster, layout.plotLeft, layout.marksTop, columns, layout.laneHeight, kLane);
    FillRect(raster, layout.plotLeft, layout.motorsTop, columns, layout.laneHeight, kLane);
    DrawSections(raster, layout, panel, false);

    for (const ScheduledPulse &pulse : panel.pulses) {
        // Without this test ColumnsOfFrames, which gives at least one column, would show a pulse
        // beyond the span in the last column and an empty pulse as one column.
        if (pulse.start >= panel.spanFrames || pulse.end <= pulse.start)
            continue;
        const ColumnRange range =
            ColumnsOfFrames(pulse.start, pulse.end, panel.spanFrames, columns);
        const int first = range.first, last = range.last;
        FillRect(raster, layout.plotLeft + first, layout.plotTop, last - first + 1,
                 layout.plotHeight, kPulseShade);
        FillRect(raster, layout.plotLeft + first, layout.motorsTop, last - first + 1,
                 layout.laneHeight, kMotors);
        // Back-to-back pulses stay apart where each is wide enough to show its start.
        if (last - first >= 2)
            FillRect(raster, layout.plotLeft + first, layout.motorsTop, 1, layout.laneHeight,
                     kPulseStart);
    }
    // Drawn after the pulse shading so that the grid stays visible across it, and before the
    // envelope so that the wave covers the grid.
    DrawAmplitudeAxis(raster, layout);
    DrawTimeAxis(raster, layout, panel);

    // A panel without an envelope still shows its axes, lanes and pulses, but no wave or marks.
    if (panel.envelope) {
        const std::vector<EnvelopeColumn> shown =
            EnvelopeColumns(*panel.envelope, panel.spanFrames, columns);
        for (int column = 0; column < columns; ++column) {
            const EnvelopeColumn &at = shown[size_t(column)];
            const int x = layout.plotLeft + column;
            if (at.sound) {
                // The high value has the smaller row number, so the bar runs down from it. The
                // added 1 keeps a column of constant level, such as silence, one pixel high.
                const int top = AmplitudeRow(layout, at.high);
                FillRect(raster, x, top, 1, AmplitudeRow(layout, at.low) - top + 1, kWave);
            }
            if (at.marked)
                FillRect(raster, x, layout.marksTop, 1, layout.laneHeight, kMark);
        }
    }
    DrawSections(raster, layout, panel, true);
    DrawFrame(raster, layout.plotLeft, layout.plotTop, columns, layout.plotHeight);
    DrawLaneName(raster, layout, layout.marksTop, panel.marksName);
    DrawLaneName(raster, layout, layout.motorsTop, "motors");
}

namespace {

int ScanPictureScale(int width, int height) {
    // The smaller of the two ratios decides: 1600 by 500 gives 2, 400 by 200 gives 0 and is raised
    // to 1, and 8000 by 4000 gives 10 and is held to 8.
    return std::clamp(std::min(width / 800, height / 250), 1, 8);
}

int TitleHeight(int scale) {
    // Must cover the two text lines as DrawScanPicture places them: the summary begins at 3 + 11 +
    // 1 = 15 dots and its glyphs end at 24, within these 25.
    return 3 * scale + 2 * LineHeight(scale);
}

} // namespace

// DrawScanPicture takes its layout from here, so a caller passing the same size learns where the
// parts were drawn.
PanelLayout ScanPictureLayout(int width, int height) {
    const int scale = ScanPictureScale(width, height);
    const int margin = 3 * scale;
    const int top = TitleHeight(scale);
    return LayOutPanel(margin, top, width - 2 * margin, height - top - margin, scale);
}

Raster DrawScanPicture(const ScanPicture &picture, int width, int height) {
    Raster raster = MakePictureRaster(width, height);
    const PanelLayout layout = ScanPictureLayout(width, height);
    const int scale = layout.scale;
    const int margin = 3 * scale;
    const int room = width - 2 * margin;
    DrawText(raster, margin, margin, Fitted(picture.title, room, scale), scale, kInk);
    // The same text again, shifted right by half a dot but by at least one pixel, which thickens
    // the strokes.
    DrawText(raster, margin + std::max(1, scale / 2), margin, Fitted(picture.title, room, scale),
             scale, kInk); // a bolder title
    DrawText(raster, margin, margin + LineHeight(scale) + scale,
             Fitted(picture.summary, room, scale), scale, kMuted);
    DrawRunPanel(raster, layout, picture.panel);
    return raster;
}
