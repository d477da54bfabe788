#pragma once

#include "platform/port_enumerator.h"

#include <QList>
#include <QString>

// One entry of the settings screen's port column.
struct PortEntry {
    QString text;   // "device - description", or "NONE" for the last entry
    QString label;  // the text before its first '-', trimmed
    // The text before the first '-', untrimmed: what the enrolment request carries.
    QString first_piece() const { return text.section(QLatin1Char('-'), 0, 0); }
};

// The enumerated ports in the platform's order, then "NONE".
QList<PortEntry> build_port_table(const QList<PortInfo>& ports);
