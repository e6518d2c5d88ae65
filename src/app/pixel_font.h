#pragma once
// A small built-in font of printable ASCII, so that a picture can be drawn with no font installed
// and gives the same pixels on every machine: 5 by 9 dots a character (7 above the baseline, 2
// below), in cells of 6 by 11 dots. Any other character is drawn as '?'.

#include <cstdint>

constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 9;
constexpr int kCellWidth = 6;   // a column of space after each character
constexpr int kCellHeight = 11; // a line's height, two rows of space under the descenders

// Bit (kGlyphColumns - 1 - x) of row y is set where character c has a dot at (x, y).
const uint8_t *GlyphRows(unsigned char c);
