/*
 * Builds error-log entries and appends them to a file for each day. error_log_entry encodes a
 * header line and the error text through text_file, each ending with the platform line end, and
 * adds a closing blank line. append_error_log names the file from the date and passes text_file
 * the two-line-end terminator that closes an entry.
 */
#include "acquisition/error_log.h"

#include "platform/text_file.h"

QByteArray error_log_entry(LogPrefix prefix, const QString& nowtime, const DeviceSettings& slot,
                           const QString& error_text) {
    QString first;
    switch (prefix) {
        case LogPrefix::None:
            break;
        case LogPrefix::PortReset:
            first = QStringLiteral("1 ");
            break;
        case LogPrefix::PollFailed:
            first = QStringLiteral("2 ");
            break;
    }
    first += nowtime + QLatin1Char(' ') + slot.comport + QLatin1Char(' ') +
             QString::number(slot.baudrate) + QLatin1Char(' ') + slot.command + QLatin1Char(' ') +
             slot.zero_command;
    const QByteArray eol = text_file::line_end();
    return text_file::encode(first) + eol + text_file::encode(error_text) + eol + eol;
}

QString error_log_file_name(const QDate& date) {
    // The zero-padded fields make the file names sort in date order.
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("_error.log");
}

Status append_error_log(const QString& folder, const QDate& date, const QByteArray& entry) {
    // An entry ends with an empty line.
    const QByteArray end = text_file::line_end() + text_file::line_end();
    return text_file::append_record(folder + error_log_file_name(date), entry, end);
}
