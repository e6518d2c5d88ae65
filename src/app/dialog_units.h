#pragma once
// Dialog units: template geometry scales with the dialog font. One horizontal unit is a quarter
// of the font's average character width, one vertical unit an eighth of its character height.

#include <QFont>
#include <QRect>
#include <QSize>

struct DialogBaseUnits {
    int x; // average character width in pixels
    int y; // character height in pixels
};

// The base units of font. The average character width is the width of the 52 letters A-Z a-z
// divided by 52, rounded, as dialog templates have always measured it (not the font's own
// average-width field, which differs for proportional fonts).
DialogBaseUnits DialogBaseUnitsOf(const QFont &font);

// Converts a rectangle or size in dialog units to pixels, rounding each value to nearest.
QRect DialogUnitsToPixels(const QRect &dialogUnits, DialogBaseUnits base);
QSize DialogUnitsToPixels(const QSize &dialogUnits, DialogBaseUnits base);

// The font every dialog uses: the desktop's interface font at 8 points.
QFont DialogFont();
