/*
 * Formats a PollError either as its first text value or as Kind(values), with numbers in decimal
 * and texts quoted by quoted_text, for example SerialPortError('port busy').
 */
#include "acquisition/poll_error.h"

#include "acquisition/display_form.h"

#include <QStringList>

QString PollError::description() const {
    for (const auto& v : values) {
        if (const auto* text = std::get_if<QString>(&v)) {
            return *text;
        }
    }
    return {};
}

QString PollError::kind_and_description() const {
    QStringList parts;
    for (const auto& v : values) {
        if (const auto* n = std::get_if<qint64>(&v)) {
            parts << QString::number(*n);
        } else {
            parts << quoted_text(std::get<QString>(v));
        }
    }
    return kind + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}
