#pragma once

#include "common/expected.h"

#include <QByteArray>
#include <QString>
#include <QStringConverter>

#include <filesystem>

// Everything that depends on the operating system's text conventions lives here.
namespace text_file {

// The platform's text line end: CR LF on Windows, LF elsewhere.
QByteArray line_end();

// Text in the platform's default 8-bit character set, and back.
QByteArray encode(const QString& text);
QByteArray encode(const QString& text, QStringConverter::Encoding encoding);
// Whether `text` comes back unchanged from `encoding` (the platform's 8-bit set by default).
// A Windows code page quietly puts "?" or a look-alike for a character it lacks.
bool round_trips(const QString& text,
                 QStringConverter::Encoding encoding = QStringConverter::System);
QString decode(const QByteArray& bytes);

// Replaces a file's whole content atomically: a failed write leaves the old file whole.
Status write_atomic(const QString& path, const QByteArray& bytes);

// Appends one record that ends with `terminator` to a file, creating it when missing; opened
// in append mode and closed for this call, so concurrent writers never overwrite each other.
// When the file does not end with `terminator` (a record cut short by a crash, or text that
// someone else wrote), the rest of a terminator is written first, so the new record starts
// after it. Nothing already in the file is ever removed.
Status append_record(const QString& path, const QByteArray& record, const QByteArray& terminator);

// Reads a whole file. A missing file is reported through `missing` when given.
Expected<QByteArray> read_all(const QString& path, bool* missing = nullptr);

// Creates one directory level, with the operating system's reason on failure.
Status make_directory(const QString& path);

std::filesystem::path to_fs_path(const QString& path);

}  // namespace text_file
