/*
 * Turns raw bytes or text into a quoted, escaped literal for display and for the error log.
 * choose_quote scans the whole input first to pick the quote character. Each unit then goes
 * through append_escape, which handles backslash, tab, newline, return and the chosen quote. Any
 * other unprintable unit becomes a two-digit \x escape from append_hex. display_form prefixes b
 * and hex-escapes every byte outside 32..126, while quoted_text keeps printable characters above
 * the Latin-1 controls as they are.
 */
#include "acquisition/display_form.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

template <typename Unit>
char choose_quote(const Unit* begin, const Unit* end) {
    bool apostrophe = false;
    bool double_quote = false;
    for (const Unit* p = begin; p != end; ++p) {
        apostrophe = apostrophe || *p == Unit('\'');
        double_quote = double_quote || *p == Unit('"');
    }
    // A double quote is chosen only when apostrophes occur and double quotes do not, so it's needs
    // no escape. When both occur, the apostrophe is used and each apostrophe in the input is
    // escaped.
    return apostrophe && !double_quote ? '"' : '\'';
}

// Appends the escape for code unit `c`; returns false when it stands as itself.
bool append_escape(QString& out, uint c, char quote) {
    switch (c) {
        case '\\':
            out += QLatin1String("\\\\");
            return true;
        case '\t':
            out += QLatin1String("\\t");
            return true;
        case '\n':
            out += QLatin1String("\\n");
            return true;
        case '\r':
            out += QLatin1String("\\r");
            return true;
        default:
            break;
    }
    if (c == uint(quote)) {
        out += QLatin1Char('\\');
        out += QLatin1Char(quote);
        return true;
    }
    return false;
}

// Writes only the low eight bits as two lowercase digits; both callers pass values below 256, so
// nothing is lost. For example, byte 200 gives \xc8.
void append_hex(QString& out, uint c) {
    out += QLatin1String("\\x");
    out += QLatin1Char(kHex[(c >> 4) & 0xF]);
    out += QLatin1Char(kHex[c & 0xF]);
}

}  // namespace

QString display_form(const QByteArray& line) {
    const auto* begin = reinterpret_cast<const unsigned char*>(line.constData());
    const auto* end = begin + line.size();
    const char quote = choose_quote(begin, end);
    QString out;
    // Covers the b, the two quotes and a few escapes; longer output simply grows.
    out.reserve(line.size() + 8);
    out += QLatin1Char('b');
    out += QLatin1Char(quote);
    for (const unsigned char* p = begin; p != end; ++p) {
        const uint c = *p;
        if (append_escape(out, c, quote)) {
            continue;
        }
        // DEL and every byte from 128 up are escaped, so a byte 255 shows as \xff rather than as a
        // Latin-1 letter.
        if (c < 32 || c >= 127) {
            append_hex(out, c);
        } else {
            out += QLatin1Char(char(c));
        }
    }
    out += QLatin1Char(quote);
    return out;
}

QString quoted_text(const QString& text) {
    // choose_quote compares UTF-16 code units, so the text is scanned as char16_t.
    const auto* begin = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t quote = char16_t(choose_quote(begin, begin + text.size()));
    QString out;
    out += QLatin1Char(char(quote));
    for (QChar ch : text) {
        const uint c = ch.unicode();
        if (append_escape(out, c, char(quote))) {
            continue;
        }
        // Only C0 controls and 127..159 are escaped. Characters from 160 upward, including
        // surrogate halves, are copied unchanged, so non-Latin text stays readable.
        if (c < 32 || (c >= 127 && c < 160)) {
            append_hex(out, c);
        } else {
            out += ch;
        }
    }
    out += QLatin1Char(char(quote));
    return out;
}
