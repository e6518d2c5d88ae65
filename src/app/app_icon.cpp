/*
 * Builds the icon from Qt resources, one PNG per size.
 */
#include "app_icon.h"

QIcon LoadAppIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 256})
        icon.addFile(QStringLiteral(":/icons/%1/thrumlet.png").arg(size), QSize(size, size));
    return icon;
}
