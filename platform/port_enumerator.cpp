/*
 * Lists serial ports from Qt's serial port info, then appends the names from ORVEL_EXTRA_PORTS
 * that the system did not list.
 */
#include "platform/port_enumerator.h"

#include <QDir>
#include <QSerialPortInfo>

#include <algorithm>

QList<PortInfo> with_extra_ports(QList<PortInfo> ports, const QString& extra) {
    for (const QString& piece : extra.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        const QString name = piece.trimmed();
        const bool listed = std::any_of(ports.cbegin(), ports.cend(),
                                        [&](const PortInfo& p) { return p.name == name; });
        // Names are trimmed first, so " ttyS9 " matches a listed ttyS9. An extra name that repeats
        // is skipped after its first append.
        if (!name.isEmpty() && !listed)
            ports.append(PortInfo{name, QStringLiteral("from ORVEL_EXTRA_PORTS")});
    }
    return ports;
}

QList<PortInfo> SystemPortEnumerator::ports() const {
    QList<PortInfo> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        out.append(PortInfo{info.portName(), info.description()});
    }
    return with_extra_ports(std::move(out), qEnvironmentVariable("ORVEL_EXTRA_PORTS"));
}
