#include "platform/port_enumerator.h"

#include <QSerialPortInfo>

QList<PortInfo> SystemPortEnumerator::ports() const {
    QList<PortInfo> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        out.append(PortInfo{info.portName(), info.description()});
    }
    return out;
}
