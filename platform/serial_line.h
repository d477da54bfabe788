#pragma once

#include "common/expected.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>

// One serial connection as a poll uses it. Every failure comes back as a readable description.
class SerialLine {
  public:
    struct ReadLimits {
        int gap_ms = 1000;     // ends the line when no byte comes for this long
        int total_ms = 5000;   // ends it in any case
        int max_bytes = 4096;  // ends it in any case
    };

    ~SerialLine();

    Status open(const QString& name, int baudrate, int databits);
    // "none"/"odd"/"even" and "1"/"1.5"/"2"; any other text leaves the setting alone.
    // Stop bits "0" exist on no serial line and fail.
    Status apply(const QString& parity, const QString& stopbits);
    bool is_open() const { return port_.isOpen(); }
    // Discards pending input, then pending output, then writes `bytes` out.
    Status send(const QByteArray& bytes, int timeout_ms);
    // The bytes up to and including the first LF, or what came before a limit ended it.
    Expected<QByteArray> read_line(const ReadLimits& limits);
    Status close();

  private:
    Status failure(const QString& what) const;
    QSerialPort port_;
};
