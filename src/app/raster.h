#pragma once
// A picture of palette colours, one byte a pixel, drawn with plain rectangles and the built-in
// font, and written as an indexed PNG. Nothing depends on the machine: the same drawing gives
// the same bytes everywhere.

#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
    uint8_t r, g, b;
};

struct Raster {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // palette indices, row by row
    std::vector<Rgb> palette;
};

Raster MakeRaster(int width, int height, std::vector<Rgb> palette, uint8_t background);

// Everything below is clipped to the raster.
void FillRect(Raster &raster, int x, int y, int width, int height, uint8_t color);

// Text in the built-in font, each dot scale by scale pixels, the top of its line at y.
void DrawText(Raster &raster, int x, int y, const std::string &text, int scale, uint8_t color);
int TextWidth(const std::string &text, int scale);
int LineHeight(int scale);

// The PNG's bytes: 8-bit indexed colour, compressed at zlib's best level.
std::string EncodePng(const Raster &raster);
