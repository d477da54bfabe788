#pragma once

#include "common/expected.h"

#include <QByteArray>
#include <QString>

#include <memory>

// One serial connection as a poll uses it: opened, set up, used and closed within one poll.
// Every failure comes back as a readable description.
class SerialLine {
  public:
    struct ReadLimits {
        int gap_ms = 1000;     // ends the line when no byte comes for this long
        int total_ms = 5000;   // ends it in any case
        int max_bytes = 4096;  // ends it in any case
        int inline_ms = 0;     // how long to wait on the port itself before the event loop
    };

    virtual ~SerialLine() = default;

    // `name` is a device name (COM3, ttyUSB0) or a path (/dev/ttyUSB0).
    virtual Status open(const QString& name, int baudrate, int databits) = 0;
    // "none"/"odd"/"even" and "1"/"1.5"/"2"; any other text leaves the setting alone.
    // Stop bits "0" exist on no serial line and fail.
    virtual Status apply(const QString& parity, const QString& stopbits) = 0;
    virtual bool is_open() const = 0;
    virtual Status discard_input() = 0;
    virtual Status discard_output() = 0;
    // Returns once the system has taken every byte, or fails after `timeout_ms`.
    virtual Status write(const QByteArray& bytes, int timeout_ms, int inline_ms = 0) = 0;
    // The bytes up to and including the first LF, or what came before a limit ended it.
    virtual Expected<QByteArray> read_line(const ReadLimits& limits) = 0;
    virtual Status close() = 0;
};

// Makes serial lines; the engine receives one, tests hand in their own.
class SerialPorts {
  public:
    virtual ~SerialPorts() = default;
    virtual std::unique_ptr<SerialLine> line() = 0;
};

// The factory for one kind of line.
template <typename Line>
class SerialPortsOf : public SerialPorts {
  public:
    std::unique_ptr<SerialLine> line() override { return std::make_unique<Line>(); }
};

// The platform's lines: termios on POSIX, QSerialPort on Windows.
std::shared_ptr<SerialPorts> system_serial_ports();
// QSerialPort everywhere; kept for comparison on POSIX.
std::shared_ptr<SerialPorts> qt_serial_ports();
