#pragma once
// Where the minimised window draws its icon: centred in the client area, each offset
// (client - icon + 1) / 2 truncated toward zero, so an odd leftover pixel goes to the right and
// bottom and a client smaller than the icon gives a negative offset.

#include <QPoint>
#include <QSize>

inline QPoint CentredIconOrigin(QSize client, QSize icon) {
    return {(client.width() - icon.width() + 1) / 2, (client.height() - icon.height() + 1) / 2};
}
