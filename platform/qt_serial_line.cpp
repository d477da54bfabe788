/*
 * Implements SerialLine over QSerialPort, the platform choice without Q_OS_UNIX and available
 * everywhere through qt_serial_ports. Writes and reads wait by running a Wait that the port's
 * signals wake, so the event loop keeps turning. Each wait connects its handlers for its own
 * duration and disconnects afterwards. Errors come from the port's error state, which failure
 * formats as action, port name and error text, e.g. "cannot open COM3: …".
 */
#include "platform/serial_line.h"

#include "platform/wait.h"

#include <QElapsedTimer>
#include <QSerialPort>

namespace {

class QtSerialLine : public SerialLine {
  public:
    ~QtSerialLine() override;
    Status open(const QString& name, int baudrate, int databits) override;
    Status apply(const QString& parity, const QString& stopbits) override;
    bool is_open() const override { return port_.isOpen(); }
    Status discard_input() override;
    Status discard_output() override;
    Status write(const QByteArray& bytes, int timeout_ms, int inline_ms) override;
    Expected<QByteArray> read_line(const ReadLimits& limits) override;
    Status close() override;

  private:
    Status failure(const QString& what) const;
    QSerialPort port_;
};

QtSerialLine::~QtSerialLine() {
    if (port_.isOpen()) {
        port_.close();
    }
}

Status QtSerialLine::failure(const QString& what) const {
    return Status::failure(
        QStringLiteral("%1 %2: %3").arg(what, port_.portName(), port_.errorString()));
}

// The name is set first so that even the early rejections report it. Only a non-positive rate is
// refused here; other rates are left to QSerialPort when it opens.
Status QtSerialLine::open(const QString& name, int baudrate, int databits) {
    port_.setPortName(name);
    if (databits < 5 || databits > 8) {
        return Status::failure(QStringLiteral("cannot open %1: %2 data bits are not supported")
                                   .arg(name)
                                   .arg(databits));
    }
    if (baudrate <= 0) {
        return Status::failure(
            QStringLiteral("cannot open %1: %2 baud is not supported").arg(name).arg(baudrate));
    }
    port_.setBaudRate(baudrate);
    port_.setDataBits(static_cast<QSerialPort::DataBits>(databits));
    if (!port_.open(QIODevice::ReadWrite)) {
        return failure(QStringLiteral("cannot open"));
    }
    return {};
}

Status QtSerialLine::apply(const QString& parity, const QString& stopbits) {
    bool ok = true;
    if (parity == QLatin1String("none")) {
        ok = port_.setParity(QSerialPort::NoParity);
    } else if (parity == QLatin1String("odd")) {
        ok = port_.setParity(QSerialPort::OddParity);
    } else if (parity == QLatin1String("even")) {
        ok = port_.setParity(QSerialPort::EvenParity);
    }
    if (!ok) {
        return failure(QStringLiteral("cannot set parity %1 on").arg(parity));
    }
    if (stopbits == QLatin1String("0")) {
        return Status::failure(
            QStringLiteral("cannot set 0 stop bits on %1: no serial line has zero stop bits")
                .arg(port_.portName()));
    }
    if (stopbits == QLatin1String("1")) {
        ok = port_.setStopBits(QSerialPort::OneStop);
    } else if (stopbits == QLatin1String("1.5")) {
        ok = port_.setStopBits(QSerialPort::OneAndHalfStop);
    } else if (stopbits == QLatin1String("2")) {
        ok = port_.setStopBits(QSerialPort::TwoStop);
    }
    if (!ok) {
        return failure(QStringLiteral("cannot set %1 stop bits on").arg(stopbits));
    }
    return {};
}

Status QtSerialLine::discard_input() {
    if (!port_.clear(QSerialPort::Input)) {
        return failure(QStringLiteral("cannot discard pending input of"));
    }
    // Whatever arrived before the command belongs to no answer of ours.
    port_.readAll();
    return {};
}

Status QtSerialLine::discard_output() {
    if (!port_.clear(QSerialPort::Output)) {
        return failure(QStringLiteral("cannot discard pending output of"));
    }
    return {};
}

// inline_ms is unused. The bytes are queued in the port's buffer, then the loop waits until
// bytesToWrite reaches 0 or the time runs out.
Status QtSerialLine::write(const QByteArray& bytes, int timeout_ms, int) {
    if (port_.write(bytes) != bytes.size()) {
        return failure(QStringLiteral("cannot write to"));
    }
    QElapsedTimer clock;
    clock.start();
    while (port_.bytesToWrite() > 0) {
        const int left = timeout_ms - int(clock.elapsed());
        if (left <= 0) {
            return Status::failure(
                QStringLiteral("cannot write to %1: the port took no data").arg(port_.portName()));
        }
        Wait w;
        auto c = QObject::connect(&port_, &QSerialPort::bytesWritten, [&w] { w.wake(); });
        auto e = QObject::connect(&port_, &QSerialPort::errorOccurred, [&w] { w.wake(); });
        w.run(left);
        QObject::disconnect(c);
        QObject::disconnect(e);
        // TimeoutError is not treated as failure; the loop checks the remaining time again
        // instead.
        if (port_.error() != QSerialPort::NoError && port_.error() != QSerialPort::TimeoutError) {
            return failure(QStringLiteral("cannot write to"));
        }
    }
    return {};
}

// Appends everything available each round and searches the whole buffer. The result stops at the
// first LF, and later bytes are not kept. An LF at or past max_bytes does not count, and the line
// is cut at max_bytes instead.
Expected<QByteArray> QtSerialLine::read_line(const ReadLimits& limits) {
    QElapsedTimer clock;
    clock.start();
    QByteArray line;
    while (true) {
        line += port_.readAll();
        const qsizetype lf = line.indexOf('\n');
        if (lf >= 0 && lf < limits.max_bytes) {
            return line.left(lf + 1);
        }
        if (line.size() >= limits.max_bytes) {
            return line.left(limits.max_bytes);
        }
        // ResourceError includes a device removed while open.
        if (port_.error() == QSerialPort::ResourceError ||
            port_.error() == QSerialPort::ReadError) {
            return Expected<QByteArray>::failure(QStringLiteral("cannot read from %1: %2")
                                                     .arg(port_.portName(), port_.errorString()));
        }
        const int left = limits.total_ms - int(clock.elapsed());
        if (left <= 0) {
            return line;
        }
        Wait w;
        auto c = QObject::connect(&port_, &QSerialPort::readyRead, [&w] { w.wake(); });
        auto e = QObject::connect(&port_, &QSerialPort::errorOccurred, [&w] { w.wake(); });
        const bool woken = w.run(std::min(limits.gap_ms, left));
        QObject::disconnect(c);
        QObject::disconnect(e);
        // A wake caused by an error loops back to the error check above. The line ends only when
        // nothing woke the wait and no bytes are waiting.
        if (!woken && port_.bytesAvailable() == 0) {
            return line;  // a gap without a byte, or the whole time is up
        }
    }
}

Status QtSerialLine::close() {
    // Clearing first keeps an earlier error from being reported as a close failure.
    port_.clearError();
    port_.close();
    if (port_.error() != QSerialPort::NoError) {
        return failure(QStringLiteral("cannot close"));
    }
    return {};
}

}  // namespace

// Returns a factory for QtSerialLine on any platform.
std::shared_ptr<SerialPorts> qt_serial_ports() {
    return std::make_shared<SerialPortsOf<QtSerialLine>>();
}

#ifndef Q_OS_UNIX
// Without Q_OS_UNIX, the platform's lines are the QSerialPort ones.
std::shared_ptr<SerialPorts> system_serial_ports() {
    return qt_serial_ports();
}
#endif
