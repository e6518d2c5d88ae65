/*
 * Looks strings up in a switch; other numbers give a null QString.
 */
#include "resource_strings.h"

#include "resource.h"

QString LoadResourceString(int id) {
    switch (id) {
    case IDS_ABOUTBOX:
        return QStringLiteral("&About Thrumlet...");
    }
    return {};
}
