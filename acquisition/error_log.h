#pragma once

#include "common/expected.h"
#include "config/device_settings.h"

#include <QByteArray>
#include <QDate>
#include <QString>

enum class LogPrefix { None, PortReset, PollFailed };

// One three-line entry: prefix, start time, port, baud rate, command, zero command;
// the error text; an empty line. Lines end with the platform's line end.
QByteArray error_log_entry(LogPrefix prefix, const QString& nowtime, const DeviceSettings& slot,
                           const QString& error_text);

// "yyyy-MM-dd_error.log" for the local date of the write.
QString error_log_file_name(const QDate& date);

// Appends one entry to the file of `date` in `folder`, creating it when missing.
Status append_error_log(const QString& folder, const QDate& date, const QByteArray& entry);
