/*
 * Turns dialog units into pixels in two steps: base units are measured from a font, then each
 * value is scaled by them, horizontally over 4 and vertically over 8.
 */
#include "dialog_units.h"

#include <QApplication>
#include <QFontMetrics>

namespace {
// value * numerator / denominator, rounded half away from zero, for non-negative values.
int ScaleRounded(int value, int numerator, int denominator) {
    // Doubling both sides adds the half in integers: 207 units at base 6 are 310.5 pixels, and
    // (2484 + 4) / 8 gives 311.
    return (2 * value * numerator + denominator) / (2 * denominator);
}
} // namespace

DialogBaseUnits DialogBaseUnitsOf(const QFont &font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // letters / 26 is twice the average width, so adding 1 and halving rounds it: 338 pixels give
    // 13, then 7.
    return {(letters / 26 + 1) / 2, metrics.height()};
}

QRect DialogUnitsToPixels(const QRect &dialogUnits, DialogBaseUnits base) {
    return {ScaleRounded(dialogUnits.x(), base.x, 4), ScaleRounded(dialogUnits.y(), base.y, 8),
            ScaleRounded(dialogUnits.width(), base.x, 4),
            ScaleRounded(dialogUnits.height(), base.y, 8)};
}

QSize DialogUnitsToPixels(const QSize &dialogUnits, DialogBaseUnits base) {
    return {ScaleRounded(dialogUnits.width(), base.x, 4),
            ScaleRounded(dialogUnits.height(), base.y, 8)};
}

QFont DialogFont() {
    QFont font = QApplication::font();
    font.setPointSize(8);
    return font;
}
