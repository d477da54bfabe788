#pragma once

#include <QByteArray>
#include <QString>

// Twelve lower-case hex digits in six pairs joined by ':'.
QString format_mac(quint64 address);

// The first interface that is up, running, not loopback, with a non-zero 48-bit address.
// Without one, a stable stand-in from the machine's id, with the multicast bit set so it
// can never be mistaken for a real adapter's address.
QString mac_text();
quint64 stand_in_mac(const QByteArray& machine_id);
