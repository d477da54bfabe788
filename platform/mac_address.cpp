/*
 * Produces the MAC text: the hardware address of the first interface that qualifies, otherwise a
 * value derived from the machine id. Both are formatted the same way.
 */
#include "platform/mac_address.h"

#include <QCryptographicHash>
#include <QNetworkInterface>
#include <QSysInfo>

QString format_mac(quint64 address) {
    // Only the low 48 bits are kept: 0x1A2B3C4D5E6F gives "1a:2b:3c:4d:5e:6f".
    const QString hex =
        QStringLiteral("%1").arg(address & 0xFFFFFFFFFFFFull, 12, 16, QLatin1Char('0'));
    QStringList pairs;
    for (int i = 0; i < 12; i += 2) {
        pairs << hex.mid(i, 2);
    }
    return pairs.join(QLatin1Char(':'));
}

quint64 stand_in_mac(const QByteArray& machine_id) {
    const QByteArray digest = QCryptographicHash::hash(machine_id, QCryptographicHash::Sha256);
    quint64 value = 0;
    // The first six digest bytes, first byte highest, form the 48-bit value, so the same id always
    // gives the same address.
    for (int i = 0; i < 6; ++i) {
        value = (value << 8) | static_cast<quint8>(digest[i]);
    }
    return value | (quint64{1} << 40);  // multicast bit of the first octet
}

QString mac_text() {
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack)) {
            continue;
        }
        const QString hw = iface.hardwareAddress();
        const QStringList parts = hw.split(QLatin1Char(':'));
        if (parts.size() != 6) {
            continue;
        }
        quint64 value = 0;
        bool ok = true;
        for (const QString& p : parts) {
            bool part_ok = false;
            value = (value << 8) | p.toUInt(&part_ok, 16);
            // Each part must be exactly two hex digits; a malformed part, or an address that is
            // all zero, moves on to the next interface.
            ok = ok && part_ok && p.size() == 2;
        }
        if (ok && value != 0) {
            return format_mac(value);
        }
    }
    return format_mac(stand_in_mac(QSysInfo::machineUniqueId()));
}
