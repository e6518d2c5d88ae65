#pragma once
// A PNG read back through libpng, as any viewer would read it, and the columns of a row that
// hold a colour.

#include <png.h>

#include <set>
#include <string>
#include <vector>

#include "raster.h"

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

} // namespace scan_tool
