#pragma once

#include <QByteArray>
#include <QString>

// The printable form of a received line: b, a quote, the bytes escaped, the quote again.
// The apostrophe is the quote unless the bytes hold one and no double quote.
QString display_form(const QByteArray& line);

// The same escaping for a text inside an error-log entry: apostrophes or double quotes,
// backslash doubled, \t \n \r, other control characters as \x and two hex digits.
QString quoted_text(const QString& text);
