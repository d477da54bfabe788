/*
 * Turns a received display form into a Reading. decode_reply maps an empty reply b'' to a fixed
 * text, sends an empty command to the scale path and any other command to the counter path. The
 * scale path strips the quoting, keeps a sign and the kg marker, and re-renders the span of digits
 * and dots through parse_decimal and number_text. The counter path reads four characters as a
 * hexadecimal register and compares the value with pre_x. Both parsers accept single underscores
 * between digits through take_digit_part.
 */
#include "acquisition/reply_decoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

bool is_digit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool is_hex_digit(QChar c) {
    return is_digit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Digits with single underscores between them; appends the digits to `out`.
bool take_digit_part(const QString& s, qsizetype& i, bool (*digit)(QChar), std::string& out) {
    // An underscore is skipped only with a digit on each side, so 1_000 gives 1000, while 1__0, _1
    // and 1_ stop at the underscore. The result says whether the scan advanced at all.
    const qsizetype start = i;
    while (i < s.size()) {
        if (digit(s[i])) {
            // The accepted digits are ASCII, so narrowing the code unit to char keeps them intact.
            out += char(s[i].unicode());
            ++i;
        } else if (s[i] == QLatin1Char('_') && i > start && i + 1 < s.size() && digit(s[i - 1]) &&
                   digit(s[i + 1])) {
            ++i;
        } else {
            break;
        }
    }
    return i > start;
}

PollError decode_error(const QString& what) {
    return PollError::of(QString::fromLatin1(kDecodeError), what);
}

Decoded failed(Reading reading, const QString& what) {
    return Decoded{std::move(reading), false, decode_error(what)};
}

Decoded decode_scale(const QString& received) {
    QString cleaned = received;
    // Removes the display quoting wherever it appears, middle apostrophes included.
    cleaned.remove(QStringLiteral("b'"));
    cleaned.remove(QLatin1Char('\''));

    const bool kg = cleaned.contains(QStringLiteral("kg"));
    QString sign;
    // The sign may sit anywhere in the line; '+' wins when both occur.
    if (cleaned.contains(QLatin1Char('+'))) {
        sign = QStringLiteral("+");
    } else if (cleaned.contains(QLatin1Char('-'))) {
        sign = QStringLiteral("-");
    }

    qsizetype first = -1;
    qsizetype last = -1;
    // Spans from the first to the last digit or dot, so characters between them stay in the
    // stretch. For example, ST,01,+0012.50kg gives 01,+0012.50, which parse_decimal rejects.
    for (qsizetype i = 0; i < cleaned.size(); ++i) {
        if (is_digit(cleaned[i]) || cleaned[i] == QLatin1Char('.')) {
            first = first < 0 ? i : first;
            last = i;
        }
    }
    QString result;
    if (first >= 0) {
        const QString stretch = cleaned.mid(first, last - first + 1);
        const auto value = parse_decimal(stretch);
        if (!value) {
            return failed(Reading::text(cleaned),
                          QStringLiteral("the weight '%1' is not a decimal number").arg(stretch));
        }
        // For +0012.50kg the stretch 0012.50 parses to 12.5, and the result is +12.5kg.
        result = sign + number_text(*value) + (kg ? QStringLiteral("kg") : QString());
    }
    // number_text puts a point in every positional result. This therefore fails only when no
    // digits were found (a bare kg), when the value is inf, or when a one-digit exponent form such
    // as 1e+16 came out.
    if (kg && !result.contains(QLatin1Char('.'))) {
        return failed(
            Reading::text(result),
            QStringLiteral("the weight line has kg but no decimal point: '%1'").arg(cleaned));
    }
    // A line with no digits and no kg decodes to an empty text and counts as success.
    return Decoded{Reading::text(result), true, std::nullopt};
}

Decoded decode_counter(const QString& received, const Reading& pre_x) {
    QString cleaned = received;
    cleaned.remove(QStringLiteral("b':"));
    cleaned.remove(QLatin1Char('\''));
    // Characters 6 to 9 of the stripped reply. For 0103020A1B… the field is 0A1B, which is 2587. A
    // shorter reply gives a shorter field.
    const QString field = cleaned.mid(6, 4);
    const auto value = parse_hex(field);
    if (!value) {
        return failed(
            Reading::text(cleaned),
            QStringLiteral("the register field '%1' is not a hexadecimal number").arg(field));
    }
    Reading reading = Reading::number(*value);
    // A number never equals a text, so a text pre_x never counts as a repeat.
    const bool in = reading == pre_x;
    return Decoded{std::move(reading), in, std::nullopt};
}

}  // namespace

std::optional<double> parse_decimal(const QString& s) {
    std::string clean;
    qsizetype i = 0;
    // Grammar: optional digits, an optional point with digits, at least one of the two, an
    // optional exponent with sign, and nothing after it. A leading sign is not accepted.
    const bool int_part = take_digit_part(s, i, is_digit, clean);
    bool frac_part = false;
    if (i < s.size() && s[i] == QLatin1Char('.')) {
        clean += '.';
        ++i;
        frac_part = take_digit_part(s, i, is_digit, clean);
    }
    if (!int_part && !frac_part) {
        return std::nullopt;
    }
    if (i < s.size() && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
        clean += 'e';
        ++i;
        if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
            clean += char(s[i].unicode());
            ++i;
        }
        if (!take_digit_part(s, i, is_digit, clean)) {
            return std::nullopt;
        }
    }
    if (i != s.size()) {
        return std::nullopt;
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
    // For example, 5e400 has magnitude 1 and exponent 400, so it gives inf. 0.001e-400 has
    // magnitude -2 and exponent -400, so it gives 0.0.
    if (ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: decide by the magnitude the text stands for.
        const auto e = clean.find('e');
        const std::string mantissa = clean.substr(0, e);
        long long exponent = 0;
        if (e != std::string::npos) {
            // Saturate: only the sign of the total matters here.
            const std::string digits = clean.substr(e + 1);
            const bool negative = !digits.empty() && digits[0] == '-';
            for (char c : digits) {
                // Once the exponent reaches 100000, further digits are ignored, which keeps it
                // from overflowing.
                if (c >= '0' && c <= '9' && exponent < 100000) {
                    exponent = exponent * 10 + (c - '0');
                }
            }
            exponent = negative ? -exponent : exponent;
        }
        // The place of the first significant digit: digits before the point count up, zeros
        // after it count down.
        const auto point = mantissa.find('.');
        const std::string whole = mantissa.substr(0, point);
        const std::string fraction = point == std::string::npos ? "" : mantissa.substr(point + 1);
        long long magnitude = 0;
        if (const auto nonzero = whole.find_first_not_of('0'); nonzero != std::string::npos) {
            magnitude = (long long)(whole.size() - nonzero);
        } else if (const auto first = fraction.find_first_not_of('0'); first != std::string::npos) {
            magnitude = -(long long)first;
        }
        return magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    // Any other error, or text from_chars did not consume, rejects the stretch.
    if (ec != std::errc() || ptr != clean.data() + clean.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<qint64> parse_hex(const QString& field) {
    // Surrounding spaces, a sign and a 0x prefix are allowed. For example, " -0x1_F " gives -31.
    const QString s = field.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    if (i + 1 < s.size() && s[i] == QLatin1Char('0') &&
        (s[i + 1] == QLatin1Char('x') || s[i + 1] == QLatin1Char('X'))) {
        i += 2;
    }
    std::string digits;
    if (!take_digit_part(s, i, is_hex_digit, digits) || i != s.size()) {
        return std::nullopt;
    }
    bool ok = false;
    // More digits than a qint64 holds make toLongLong fail, so the field is rejected.
    const qint64 value = QString::fromLatin1(digits).toLongLong(&ok, 16);
    if (!ok) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

QString number_text(double value) {
    if (std::isinf(value)) {
        return QStringLiteral("inf");
    }
    // -0.0 compares equal to zero and also gives 0.0.
    if (value == 0) {
        return QStringLiteral("0.0");
    }
    char buf[64];
    // Scientific output without precision gives the shortest round-trip digits. For example, 12.5
    // becomes 1.25e+01, so the digits are 125 and the exponent is 1.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const auto e = sci.find('e');
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::stoi(sci.substr(e + 1));

    std::string out;
    if (value >= 1e-4 && value < 1e16) {
        // For 12.5 the point goes after 2 digits, giving 12.5. For 2.5e-04 the point is -3, giving
        // 0.00025. For 100 the missing zeros are padded, giving 100.0.
        const int point = exponent + 1;  // digits before the point
        if (point <= 0) {
            out = "0." + std::string(-point, '0') + digits;
        } else if (point >= int(digits.size())) {
            out = digits + std::string(point - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, point) + "." + digits.substr(point);
        }
    } else {
        // At least two exponent digits are written. For example, 5e-05 stays 5e-05 and 1.5e20
        // becomes 1.5e+20.
        out = digits.substr(0, 1);
        if (digits.size() > 1) {
            out += "." + digits.substr(1);
        }
        const int magnitude = exponent < 0 ? -exponent : exponent;
        out += exponent < 0 ? "e-" : "e+";
        if (magnitude < 10) {
            out += '0';
        }
        out += std::to_string(magnitude);
    }
    return QString::fromStdString(out);
}

Decoded decode_reply(const QString& received, const QString& command, const Reading& pre_x) {
    // b'' is the display form of an empty line. It is reported as No Recive, with no failure and
    // progress_in false.
    if (received == QLatin1String("b''")) {
        return Decoded{Reading::text(QStringLiteral("No Recive")), false, std::nullopt};
    }
    return command.isEmpty() ? decode_scale(received) : decode_counter(received, pre_x);
}
