/*
 * Composes the run's result as a single fixed-size image. The upper half is rasterised by the
 * shared run-picture code into an indexed raster and then turned into a QImage, while the
 * close-up, legend and window shot are painted directly with QPainter. DrawDemoPicture creates the
 * canvas and passes one painter down to the helpers, which mostly leave their pen and font
 * changed, so code that draws next has to set its own. In the close-up an Axes value carries the
 * mapping from seconds and amplitude to pixels, and its layers rely on being painted from back to
 * front.
 */
#include "demo_picture.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "run_picture.h"

namespace {

// The lower row sits at absolute pixel positions in DrawDemoPicture, so shrinking the canvas means
// moving those too; a larger width goes to the overview and the window shot.
constexpr int kWidth = 1500;
constexpr int kHeight = 830;
constexpr int kMargin = 40;

const QColor kInk(0x22, 0x22, 0x22);
const QColor kMuted(0x6b, 0x6b, 0x6b);
const QColor kGrid(0xe3, 0xe5, 0xea);
const QColor kPlotBackground(0xfb, 0xfb, 0xfd);
QColor Colour(Rgb rgb) {
    return QColor(rgb.r, rgb.g, rgb.b);
}

// Taken from the run picture's own colours, so that the close-up and the legend match the
// overview.
const QColor kWave = Colour(kWaveColour);
const QColor kHit = Colour(kMarkColour);
const QColor kPulseFill = Colour(kPulseShadeColour);
const QColor kPulseEdge = Colour(kMotorsColour);

// Sized in pixels, not points, so that text keeps its proportion to the pixel layout whatever the
// screen's resolution setting.
QFont Font(int pixels, bool bold = false) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Maps seconds and amplitude into a plot rectangle.
struct Axes {
    QRectF area;
    // These must differ, since X divides by their distance.
    double from, to; // seconds
    // Nothing is clamped here: a time outside from..to lands outside the area, and callers limit
    // or clip it where that matters.
    double X(double seconds) const {
        return area.left() + (seconds - from) / (to - from) * area.width();
    }
    // Full scale spans the area exactly: in a plot from y 550 to 760, amplitude 1 gives 655 - 105
    // = 550 and -1 gives 760.
    double Y(double amplitude) const { return area.center().y() - amplitude / 2 * area.height(); }
};

// The close-up's first channel as one vertical stroke per pixel column, from its lowest to its
// highest sample, so that no peak is lost however many frames a column covers.
void DrawWaveform(QPainter &painter, const Axes &axes, const DemoClip &clip) {
    painter.setPen(QPen(kWave, 1));
    const int columns = int(axes.area.width());
    for (int column = 0; column < columns; ++column) {
        const double start = axes.from + (axes.to - axes.from) * column / columns;
        const double end = axes.from + (axes.to - axes.from) * (column + 1) / columns;
        const size_t first = size_t(std::max(0.0, start * clip.rate));
        // The end is exclusive, and the added 1 gives a column at least one frame even when it
        // covers less than a frame's time. Neighbouring columns may share a frame, which leaves no
        // gaps. Columns past the clip's end come out empty and are skipped below.
        const size_t last = std::min(clip.Frames(), size_t(std::max(0.0, end * clip.rate)) + 1);
        if (first >= last)
            continue;
        float low = clip.FirstChannel(first), high = low;
        for (size_t frame = first; frame < last; ++frame) {
            low = std::min(low, clip.FirstChannel(frame));
            high = std::max(high, clip.FirstChannel(frame));
        }
        const double x = axes.area.left() + column + 0.5;
        // The extra half pixel gives the stroke some length where all samples in the column are
        // equal, as in a flat stretch.
        painter.drawLine(QPointF(x, axes.Y(high)), QPointF(x, axes.Y(low) + 0.5));
    }
}

// Cuts the band to the plot and draws nothing for a pulse wholly outside it. The fill is opaque,
// so it has to be painted before the waveform. A pulse that runs past a side still gets an edge
// line, at the plot's border.
void DrawPulseBand(QPainter &painter, const Axes &axes, PulseBand band) {
    const double left = std::max(axes.X(band.on), axes.area.left());
    const double right = std::min(axes.X(band.off), axes.area.right());
    if (right <= left)
        return;
    // A minimum width keeps a very short pulse visible.
    const QRectF rect(left, axes.area.top(), std::max(right - left, 1.5), axes.area.height());
    painter.fillRect(rect, kPulseFill);
    painter.setPen(QPen(kPulseEdge, 1));
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.drawLine(rect.topRight(), rect.bottomRight());
}

// A downward triangle above the plot and a dashed line through it.
void DrawHitMark(QPainter &painter, const Axes &axes, double seconds) {
    const double x = axes.X(seconds);
    painter.setPen(QPen(kHit, 1, Qt::DashLine));
    painter.drawLine(QPointF(x, axes.area.top()), QPointF(x, axes.area.bottom()));
    QPainterPath triangle;
    const double top = axes.area.top() - 12;
    triangle.moveTo(x - 6, top);
    triangle.lineTo(x + 6, top);
    triangle.lineTo(x, top + 10);
    triangle.closeSubpath();
    painter.fillPath(triangle, kHit);
}

void DrawFrameAndAxes(QPainter &painter, const Axes &axes, double tickStep, double labelStep,
                      const QString &xTitle) {
    painter.setPen(QPen(kMuted, 1));
    painter.setFont(Font(13));
    const QFontMetrics metrics(painter.font());
    // Ticks are counted in whole steps, so rounding errors do not add up along the axis. The small
    // tolerance keeps a tick that falls on the boundary. For an axis from 0.985 to 1.135 with step
    // 0.01, 98.5 rounds up to 99, and the ticks run from 0.99 to 1.13.
    const int firstTick = int(std::ceil(axes.from / tickStep - 1e-9));
    for (int tick = firstTick; tick * tickStep <= axes.to + 1e-9; ++tick) {
        const double seconds = tick * tickStep;
        const double x = axes.X(seconds);
        const double ratio = seconds / labelStep;
        // The ratio is compared with its nearest whole number because decimal steps are inexact in
        // binary. With a label step of 0.05, 1.05 gives about 21 and is labelled, while 1.06 gives
        // 21.2 and gets only a short tick.
        const bool labelled = std::abs(ratio - std::round(ratio)) < 1e-6;
        painter.drawLine(QPointF(x, axes.area.bottom()),
                         QPointF(x, axes.area.bottom() + (labelled ? 7 : 4)));
        if (labelled) {
            // Four significant digits keep the hundredths that 0.05 s labels need up to 99.95 s.
            const QString text = QString::number(seconds, 'g', 4);
            painter.drawText(QPointF(x - metrics.horizontalAdvance(text) / 2.0,
                                     axes.area.bottom() + 9 + metrics.ascent()),
                             text);
        }
    }
    for (double amplitude : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
        const double y = axes.Y(amplitude);
        painter.drawLine(QPointF(axes.area.left() - 5, y), QPointF(axes.area.left(), y));
        const QString text = QString::number(amplitude);
        painter.drawText(QPointF(axes.area.left() - 9 - metrics.horizontalAdvance(text),
                                 y + metrics.ascent() / 2.0 - 1),
                         text);
    }
    painter.setPen(QPen(kInk, 1));
    painter.setFont(Font(14));
    const QFontMetrics titleMetrics(painter.font());
    painter.drawText(QPointF(axes.area.center().x() - titleMetrics.horizontalAdvance(xTitle) / 2.0,
                             axes.area.bottom() + 30 + titleMetrics.ascent()),
                     xTitle);
    // The border comes last so that it covers the inner ends of the ticks; without a brush it
    // leaves the plot's contents visible.
    painter.setPen(QPen(QColor(0xb8, 0xbc, 0xc6), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(axes.area);
}

void DrawYTitle(QPainter &painter, const Axes &axes, const QString &text) {
    // The shift and rotation would otherwise apply to everything painted afterwards. After the
    // turn, x runs up the picture, so half the text's width centres it on the plot's height.
    painter.save();
    painter.setPen(kInk);
    painter.setFont(Font(14));
    const QFontMetrics metrics(painter.font());
    painter.translate(axes.area.left() - 52, axes.area.center().y());
    painter.rotate(-90);
    painter.drawText(QPointF(-metrics.horizontalAdvance(text) / 2.0, 0), text);
    painter.restore();
}

void DrawGrid(QPainter &painter, const Axes &axes) {
    painter.fillRect(axes.area, kPlotBackground);
    painter.setPen(QPen(kGrid, 1));
    for (double amplitude : {-0.5, 0.0, 0.5})
        painter.drawLine(QPointF(axes.area.left(), axes.Y(amplitude)),
                         QPointF(axes.area.right(), axes.Y(amplitude)));
}

// The overview is the run's picture as thrumlet-scan draws it: the envelope, the hits in the
// marks lane, the pulses the pad recorded in the motors lane and over the sound, the sections.
QImage DrawOverview(const DemoPictureContent &content, int width, int height) {
    const DemoClip &clip = *content.clip;
    Raster raster = MakePictureRaster(width, height);
    const PanelLayout layout = LayOutPanel(0, 0, width, height, 2);
    SignalEnvelope envelope = MakeSignalEnvelope(layout.plotWidth);
    GatherFrames(envelope, clip.samples.data(), clip.Frames(), int32_t(clip.channels));
    // Each hit is marked as a range of one frame, with the end exclusive.
    for (size_t frame : clip.hitFrames)
        MarkFrames(envelope, int64_t(frame), int64_t(frame) + 1);
    const auto frameOf = [&](double seconds) { return int64_t(std::llround(seconds * clip.rate)); };
    RunPanel panel;
    panel.envelope = &envelope;
    panel.rate = clip.rate;
    for (const PulseBand &band : content.pulses)
        panel.pulses.push_back({frameOf(band.on), frameOf(band.off)});
    // The span depends on the pulses as well as the clip's length, so they must be collected
    // before this.
    panel.spanFrames = PanelSpan(int64_t(clip.Frames()), panel.pulses);
    panel.marksName = "hits";
    for (const ClipSection &section : clip.sections)
        panel.sections.push_back({frameOf(section.start), frameOf(section.end), section.label});
    DrawRunPanel(raster, layout, panel);

    // This image only wraps the raster's memory, one palette index per byte. The row length is
    // passed explicitly because Qt would otherwise expect rows padded to four bytes.
    QImage image(raster.pixels.data(), width, height, width, QImage::Format_Indexed8);
    QList<QRgb> colours;
    // Pixels refer to colours by position, so the palette's order must be kept.
    for (const Rgb &colour : raster.palette)
        colours.push_back(qRgb(colour.r, colour.g, colour.b));
    image.setColorTable(colours);
    // The conversion makes an image that owns its pixels; returning the wrapper would leave it
    // pointing into the raster, which ends with this function.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A double-headed arrow between two x positions at height y, labelled above its middle, or right
// of it when it is too short to hold the label.
void DrawSpan(QPainter &painter, double left, double right, double y, const QString &label,
              const QColor &color) {
    painter.setPen(QPen(color, 1.5));
    painter.drawLine(QPointF(left, y), QPointF(right, y));
    for (double x : {left, right})
        painter.drawLine(QPointF(x, y - 5), QPointF(x, y + 5));
    painter.setFont(Font(12, true));
    const QFontMetrics metrics(painter.font());
    const double width = metrics.horizontalAdvance(label);
    // In the close-up 1 ms is 3.2 pixels wide, so a 100 ms pulse spans 320 pixels and holds its
    // label, while a 5 ms latency spans 16 and has it placed to the right.
    const bool beside = right - left < width + 4;
    const QRectF box =
        beside ? QRectF(right + 6, y - metrics.height() / 2.0, width + 6, metrics.height())
               : QRectF((left + right - width) / 2 - 3, y - 6 - metrics.height(), width + 6,
                        metrics.height());
    // Slightly transparent, so the label stays readable over the waveform without hiding it
    // completely.
    painter.fillRect(box, QColor(255, 255, 255, 210));
    painter.drawText(box, Qt::AlignCenter, label);
}

// The caller must have checked that closeUpHit is set and indexes an existing hit. The plot shows
// 150 ms, with the hit 15 ms from its left edge, which leaves room for a pulse of about 100 ms and
// its latency.
void DrawCloseUp(QPainter &painter, const DemoPictureContent &content, const QRectF &area) {
    const DemoClip &clip = *content.clip;
    const double hit = double(clip.hitFrames[*content.closeUpHit]) / clip.rate;
    const Axes axes{area, hit - 0.015, hit + 0.135};
    DrawGrid(painter, axes);
    if (content.closeUpPulse)
        DrawPulseBand(painter, axes, *content.closeUpPulse);
    // Clipping keeps the strokes inside the plot. It is lifted again before the hit's triangle and
    // the axis labels, which lie outside that rectangle.
    painter.save();
    painter.setClipRect(area);
    DrawWaveform(painter, axes, clip);
    painter.restore();
    DrawHitMark(painter, axes, hit);
    DrawFrameAndAxes(painter, axes, 0.01, 0.05, QStringLiteral("time (s)"));
    DrawYTitle(painter, axes, QStringLiteral("amplitude"));
    if (content.closeUpPulse) {
        const PulseBand pulse = *content.closeUpPulse;
        const double y = area.top() + 28;
        // Only the drawn line stops at the plot's edge; the label gives the pulse's whole length.
        DrawSpan(painter, axes.X(pulse.on), std::min(axes.X(pulse.off), area.right()), y,
                 QStringLiteral("pulse %1 ms").arg((pulse.off - pulse.on) * 1000, 0, 'f', 1),
                 kPulseEdge.darker(130));
        DrawSpan(painter, axes.X(hit), axes.X(pulse.on), area.bottom() - 24,
                 QStringLiteral("latency %1 ms").arg((pulse.on - hit) * 1000, 0, 'f', 1), kHit);
    }
}

void DrawLegend(QPainter &painter, const DemoPictureContent &content, QPointF at, double width) {
    painter.setFont(Font(14));
    const QFontMetrics metrics(painter.font());
    const double row = metrics.height() + 10;
    const QString entries[] = {
        QStringLiteral("sound played: the clip's first channel"),
        QStringLiteral("hits: a written-in click, equal swings"),
        QStringLiteral("motors: both full, \"on\" to \"off\" (shaded over the sound)"),
    };
    // The bound, the swatch branches and the summary's offset of three rows all follow the number
    // of entries, so a new entry changes each of them.
    for (int i = 0; i < 3; ++i) {
        const double y = at.y() + i * row;
        const QRectF swatch(at.x(), y, 26, metrics.height());
        if (i == 0) {
            painter.setPen(QPen(kWave, 2));
            painter.drawLine(QPointF(swatch.left(), swatch.center().y()),
                             QPointF(swatch.right(), swatch.center().y()));
        } else if (i == 1) {
            painter.fillRect(QRectF(swatch.center().x() - 1.5, swatch.top(), 3, swatch.height()),
                             kHit);
        } else {
            painter.fillRect(swatch, kPulseEdge);
        }
        painter.setPen(kInk);
        painter.drawText(QPointF(swatch.right() + 10, y + metrics.ascent()), entries[i]);
    }
    painter.setPen(kMuted);
    painter.setFont(Font(13));
    const QRectF text(at.x(), at.y() + 3 * row + 8, width, kHeight - at.y());
    painter.drawText(text, Qt::TextWordWrap, content.summary);
}

void DrawWindowShot(QPainter &painter, const QImage &window, const QRectF &area) {
    painter.setPen(kInk);
    painter.setFont(Font(15, true));
    const QFontMetrics metrics(painter.font());
    painter.drawText(QPointF(area.left(), area.top() + metrics.ascent()),
                     QStringLiteral("The window during the run"));
    // Of the 70 pixels taken off, 10 are the gap under the heading and 60 are kept for the caption
    // below the shot.
    const QRectF room(area.left(), area.top() + metrics.height() + 10, area.width(),
                      area.height() - metrics.height() - 70);
    QSizeF size = window.isNull() ? QSizeF(0, 0) : QSizeF(window.size());
    // The shot is only ever shrunk, keeping its proportions: 760 by 400 in a room 380 wide becomes
    // 380 by 200. A missing image has size zero, so the caption moves up to just under the
    // heading.
    if (size.width() > room.width() || size.height() > room.height())
        size.scale(room.size(), Qt::KeepAspectRatio);
    const QRectF target(room.topLeft(), size);
    if (!window.isNull()) {
        // A soft shadow and a thin border, as a desktop would frame it.
        painter.fillRect(target.translated(4, 4), QColor(0, 0, 0, 40));
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, window);
        painter.setPen(QPen(QColor(0x9a, 0x9e, 0xa8), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(target);
    }
    painter.setPen(kMuted);
    painter.setFont(Font(13));
    painter.drawText(QRectF(area.left(), target.bottom() + 16, area.width(), 60), Qt::TextWordWrap,
                     QStringLiteral("Start was clicked, so the big button reads Stop; Stop is "
                                    "clicked once the clip has played."));
}

} // namespace

// Needs content.clip set and a running Qt GUI application, since it draws text.
QImage DrawDemoPicture(const DemoPictureContent &content) {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so the background must be filled before anything is
    // painted.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    painter.setPen(kInk);
    painter.setFont(Font(24, true));
    painter.drawText(QPointF(kMargin, 46),
                     QStringLiteral("Thrumlet, headless: ") + content.headline);
    painter.setPen(kMuted);
    painter.setFont(Font(14));
    painter.drawText(
        QPointF(kMargin, 72),
        QStringLiteral("A %1 s clip played into a private sound server while the window runs on "
                       "the offscreen platform with a virtual gamepad; pulses as the pad recorded "
                       "them")
            .arg(content.clip->Seconds(), 0, 'f', 1));

    // This takes y 96 to 506, just above the lower row, whose legend and window shot start at 510.
    painter.drawImage(QPointF(kMargin, 96), DrawOverview(content, kWidth - 2 * kMargin, 410));
    const double rowTop = 540;
    // When no hit was answered the left column stays blank and the rest is drawn as usual.
    if (content.closeUpHit) {
        painter.setPen(kInk);
        painter.setFont(Font(15, true));
        painter.drawText(QPointF(kMargin, rowTop - 16),
                         QStringLiteral("Close-up of the first hit answered"));
        // The plot starts at x 100 to leave room on its left for the amplitude labels and the
        // turned title.
        DrawCloseUp(painter, content, QRectF(100, rowTop + 10, 480, 210));
    }
    DrawLegend(painter, content, QPointF(640, rowTop - 30), 400);
    DrawWindowShot(painter, content.window,
                   QRectF(1080, rowTop - 30, kWidth - 1080 - kMargin, 300));
    return image;
}
