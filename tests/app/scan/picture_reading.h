#pragma once
// A PNG read back through libpng, as any viewer would read it, and the columns of a row that
// hold a colour.

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "run_picture.h"

namespace scan_tool {

struct ReadPicture {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    Rgb At(int x, int y) const {
        const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return {rgb[at], rgb[at + 1], rgb[at + 2]};
    }
};

inline ReadPicture ReadPng(const std::string &path) {
    ReadPicture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return picture;
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    picture.ok = png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
    picture.width = int(image.width);
    picture.height = int(image.height);
    png_image_free(&image);
    return picture;
}

inline bool operator==(Rgb a, Rgb b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// The columns from left to left + width - 1 of row y that are one of colours, counted from left.
inline std::set<int> ColumnsOf(const ReadPicture &picture, int y, int left, int width,
                               std::initializer_list<Rgb> colours) {
    std::set<int> columns;
    for (int x = left; x < left + width; ++x)
        for (Rgb colour : colours)
            if (picture.At(x, y) == colour)
                columns.insert(x - left);
    return columns;
}

// The column that frame falls into when span frames are spread over columns.
inline int Column(int64_t frame, int64_t span, int columns) {
    return int(frame * columns / span);
}

// The last column that the time of frames up to end overlaps.
inline int LastColumn(int64_t end, int64_t span, int columns) {
    return int((end * columns + span - 1) / span) - 1;
}

// Adds every column that the time of frames from begin up to end overlaps.
inline void InsertColumnsOverlapping(std::set<int> &into, int64_t begin, int64_t end, int64_t span,
                                     int columns) {
    for (int column = Column(begin, span, columns); column <= LastColumn(end, span, columns);
         ++column)
        into.insert(column);
}

// Every column a pulse's time overlaps.
inline std::set<int> PulseColumns(const std::vector<int64_t> &starts, int64_t pulseFrames,
                                  int64_t span, int columns) {
    std::set<int> expected;
    for (int64_t start : starts)
        InsertColumnsOverlapping(expected, start, std::min(start + pulseFrames, span), span,
                                 columns);
    return expected;
}

struct Lanes {
    std::set<int> motors, pulseStarts, marks;
};

inline Lanes ReadLanes(const ReadPicture &picture, const PanelLayout &layout) {
    const int motorsRow = layout.motorsTop + layout.laneHeight / 2;
    const int marksRow = layout.marksTop + layout.laneHeight / 2;
    return {ColumnsOf(picture, motorsRow, layout.plotLeft, layout.plotWidth,
                      {kMotorsColour, kPulseStartColour}),
            ColumnsOf(picture, motorsRow, layout.plotLeft, layout.plotWidth, {kPulseStartColour}),
            ColumnsOf(picture, marksRow, layout.plotLeft, layout.plotWidth, {kMarkColour})};
}

// The columns where the sound reaches above amplitude over the plot.
inline std::set<int> LoudColumns(const ReadPicture &picture, const PanelLayout &layout,
                                 double amplitude) {
    const int row = layout.plotTop + int((1 - amplitude) / 2 * (layout.plotHeight - 1));
    return ColumnsOf(picture, row, layout.plotLeft, layout.plotWidth, {kWaveColour});
}

// Whether every column of inner lies within one of outer, give or take a column.
inline bool WithinAColumnOf(const std::set<int> &inner, const std::set<int> &outer) {
    for (int column : inner)
        if (!outer.count(column) && !outer.count(column - 1) && !outer.count(column + 1))
            return false;
    return true;
}

inline std::set<int> ColumnsOfSeconds(const std::vector<std::pair<double, double>> &stretches,
                                      int64_t span, int columns, int rate) {
    std::set<int> shown;
    for (auto [from, to] : stretches)
        InsertColumnsOverlapping(shown, int64_t(from * rate), int64_t(to * rate), span, columns);
    return shown;
}

} // namespace scan_tool
