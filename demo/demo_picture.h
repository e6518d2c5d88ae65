#pragma once
// The demo's picture: the clip's first channel over time with every hit marked and every pulse
// drawn as a band over the sound it answered, a close-up of one hit and its pulse, a legend and
// the window as it looked during the run.

#include <QImage>
#include <QString>
#include <optional>
#include <vector>

#include "demo_clip.h"

struct PulseBand {
    double on; // seconds on the clip
    double off;
};

struct DemoPictureContent {
    const DemoClip *clip = nullptr;
    std::vector<PulseBand> pulses;
    // The hit shown close up (an index into clip->hitFrames) and the pulse that answered it.
    std::optional<size_t> closeUpHit;
    std::optional<PulseBand> closeUpPulse;
    QString headline; // what the run showed, after the title's "Thrumlet, headless: "
    QString summary;  // a line or two under the legend
    QImage window;    // the window's screenshot
};

QImage DrawDemoPicture(const DemoPictureContent &content);
