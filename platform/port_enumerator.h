#pragma once

#include <QList>
#include <QString>

struct PortInfo {
    QString name;         // device name, such as COM3 or ttyUSB0
    QString description;  // what the system says of it
};

// The computer's serial ports, in the order the platform gives them.
class PortEnumerator {
  public:
    virtual ~PortEnumerator() = default;
    virtual QList<PortInfo> ports() const = 0;
};

// The system's ports, then those named in ORVEL_EXTRA_PORTS (pseudo-terminals the system
// does not list, such as the simulator's).
class SystemPortEnumerator : public PortEnumerator {
  public:
    QList<PortInfo> ports() const override;
};

// `ports` followed by the names in `extra`, separated by QDir::listSeparator(), in their
// order; blank entries and names already listed are left out.
QList<PortInfo> with_extra_ports(QList<PortInfo> ports, const QString& extra);

// A fixed list: for tests, and for the demo's simulated instruments.
class FixedPortEnumerator : public PortEnumerator {
  public:
    explicit FixedPortEnumerator(QList<PortInfo> ports) : ports_(std::move(ports)) {}
    QList<PortInfo> ports() const override { return ports_; }

  private:
    QList<PortInfo> ports_;
};
