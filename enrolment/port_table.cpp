/*
 * Builds the port column: each port becomes "name - description", labelled by its trimmed first
 * piece, and "NONE" always closes the list.
 */
#include "enrolment/port_table.h"

QList<PortEntry> build_port_table(const QList<PortInfo>& ports) {
    QList<PortEntry> table;
    for (const PortInfo& p : ports) {
        PortEntry e;
        e.text = p.name + QStringLiteral(" - ") + p.description;
        e.label = e.first_piece().trimmed();
        table.append(e);
    }
    table.append(PortEntry{QStringLiteral("NONE"), QStringLiteral("NONE")});
    return table;
}
