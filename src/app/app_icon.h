#pragma once
// The application icon, at every size it ships in (16, 24, 32, 48 and 256 pixels).

#include <QIcon>

QIcon LoadAppIcon();
