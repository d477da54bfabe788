#pragma once

#include <QList>
#include <QString>

#include <variant>

// A failure of a poll step, as the error log writes it: Kind('description').
struct PollError {
    QString kind;
    QList<std::variant<qint64, QString>> values;

    static PollError of(QString kind, QString description) {
        return PollError{std::move(kind), {std::move(description)}};
    }
    // The first text value: the description alone, as entries without prefix write it.
    QString description() const;
    // Kind('…'), Kind() or Kind(1, '…') for several values.
    QString kind_and_description() const;
};

// The error kinds this program reports.
inline constexpr const char* kDecodeError = "DecodeError";
inline constexpr const char* kSerialPortError = "SerialPortError";
inline constexpr const char* kHttpError = "HttpError";
