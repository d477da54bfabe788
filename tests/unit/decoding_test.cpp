/*
 * Unit tests that pin down how the acquisition layer turns raw replies into text and readings.
 * display_form renders bytes as a quoted byte literal. decode_reply takes that rendered text, a
 * command and the previous Reading, and returns a Reading, an optional failure and a progress_in
 * flag. The scale table passes an empty command and the counter table a fixed one, and their
 * expected results differ. number_text, parse_decimal and parse_hex are checked directly as the
 * helpers behind those readings.
 */
#include "acquisition/display_form.h"
#include "acquisition/poll_error.h"
#include "acquisition/reply_decoder.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace {

// Double quotes are chosen only when the bytes hold an apostrophe and no double quote, as in the
// it's 5 row. Otherwise single quotes are used and any apostrophe is escaped. Backslash, tab, CR
// and LF become escapes, and bytes below space or from 0x7f up become \xNN, while printable ASCII
// passes through unchanged.
TEST(DisplayForm, EveryRule) {
    const struct {
        QByteArray line;
        const char* shown;
    } cases[] = {
        {"", "b''"},
        {":010302006496\r\n", "b':010302006496\\r\\n'"},
        {"+  12.345kg\r\n", "b'+  12.345kg\\r\\n'"},
        {QByteArray("\x02\xb0", 2), "b'\\x02\\xb0'"},
        {"it's 5", "b\"it's 5\""},
        {"it's \"5\"", "b'it\\'s \"5\"'"},
        {"say \"hi\"", "b'say \"hi\"'"},
        {"a\\b\t", "b'a\\\\b\\t'"},
        {QByteArray("\x00\x1f\x7f\xff ~", 6), "b'\\x00\\x1f\\x7f\\xff ~'"},
        {"<b>", "b'<b>'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_form(c.line).toStdString(), c.shown) << c.line.toStdString();
    }
}

// kind_and_description prints the kind followed by its arguments in parentheses, joined by comma
// and space. String arguments are quoted by the same apostrophe rule as display_form, integers
// appear bare, and an empty argument list gives empty parentheses. Non-ASCII letters are kept
// rather than escaped.
TEST(PollError, KindAndDescriptionQuoting) {
    const struct {
        PollError error;
        const char* text;
    } cases[] = {
        {PollError::of("DecodeError", "bad"), "DecodeError('bad')"},
        {PollError::of("E", "it's"), "E(\"it's\")"},
        {PollError::of("E", "it's \"x\""), "E('it\\'s \"x\"')"},
        {PollError::of("E", "a\\b\r\n\t\x01"), "E('a\\\\b\\r\\n\\t\\x01')"},
        {PollError::of("E", QString::fromUtf8("Gr\u00fc\u00dfe")), "E('Gr\u00fc\u00dfe')"},
        {PollError{"SerialPortError", {}}, "SerialPortError()"},
        {PollError{"OSError", {qint64{2}, QString("No such file")}}, "OSError(2, 'No such file')"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind_and_description().toStdString(), c.text);
    }
    // When a numeric code comes first, description() yields only the text argument, unquoted.
    EXPECT_EQ(PollError({"OSError", {qint64{2}, QString("gone")}}).description(), "gone");
}

// One scale row holds the raw line, the text reading expected from decode_reply, and whether a
// DecodeError is expected.
struct ScaleCase {
    const char* name;
    QByteArray line;  // empty name "no_return" stands for a failed read
    const char* reading;
    bool fails;
    friend void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }
};

class ScaleDecoding : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleDecoding, Table) {
    const ScaleCase& c = GetParam();
    // The failed-read row skips display_form, so decode_reply sees the bare marker rather than a
    // b'...' literal.
    const QString received =
        c.line == "no_return" ? QStringLiteral("no_return") : display_form(c.line);
    // Against a numeric previous reading of 0, every scale outcome, failures included, must come
    // back as text.
    const Decoded d = decode_reply(received, QString(), Reading::number(0));
    ASSERT_TRUE(d.reading.is_text());
    EXPECT_EQ(d.reading.as_text().toStdString(), c.reading);
    EXPECT_EQ(d.failure.has_value(), c.fails);
    if (c.fails) {
        EXPECT_EQ(d.failure->kind, "DecodeError");
    } else {
        // A successful scale decode sets progress_in for every reading except the silence text.
        EXPECT_EQ(d.progress_in, std::string(c.reading) != "No Recive");
    }
}

// In +  12.345kg the blanks after the sign are dropped and the number is reprinted through
// number_text, giving +12.345kg. A trailing sign moves to the front, and + wins over -. Only
// lowercase kg survives as the unit. The digits of the \x02 escape join the number, giving
// 212.345kg. Lines that are rejected come back as their whole display text with a failure, yet
// 1e-05kg and infkg show that some failures still carry a decoded value.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScaleDecoding,
    ::testing::Values(
        ScaleCase{"plus", "+  12.345kg\r\n", "+12.345kg", false},
        ScaleCase{"minus_trailing_zeros", "-   0.500kg\r\n", "-0.5kg", false},
        ScaleCase{"prefix_text_leading_zeros", "ST,GS,+0012.345kg\r\n", "+12.345kg", false},
        ScaleCase{"no_sign_blank_before_unit", "   12.000 kg\r\n", "12.0kg", false},
        ScaleCase{"sign_after_number", "12.3kg-\r\n", "-12.3kg", false},
        ScaleCase{"plus_wins", "-12.3kg+\r\n", "+12.3kg", false},
        ScaleCase{"other_unit_dropped", "+  12.345lb\r\n", "+12.345", false},
        ScaleCase{"upper_case_unit_not_found", "NET 0012.30 KG\r\n", "12.3", false},
        ScaleCase{"small_value_exponent", "0.000015kg\r\n", "1.5e-05kg", false},
        ScaleCase{"smallest_positional", "0.0001kg\r\n", "0.0001kg", false},
        ScaleCase{"zero", "0.000kg\r\n", "0.0kg", false},
        ScaleCase{"big_positional", "9999999999999998.0kg\r\n", "9999999999999998.0kg", false},
        ScaleCase{"exponent_in_line", "1.5e3kg\r\n", "1500.0kg", false},
        ScaleCase{"underscore_between_digits", "1_234.5kg\r\n", "1234.5kg", false},
        ScaleCase{"trailing_point", "12.kg\r\n", "12.0kg", false},
        ScaleCase{"leading_point", ".5kg\r\n", "0.5kg", false},
        ScaleCase{"no_digits_no_unit", "OL\r\n", "", false},
        ScaleCase{"failed_read", "no_return", "", false},
        ScaleCase{"escape_digits_join",
                  "\x02"
                  "12.345kg\r\n",
                  "212.345kg", false},
        ScaleCase{"silence", "", "No Recive", false},
        ScaleCase{"unit_without_number", "OL    kg\r\n", "", true},
        ScaleCase{"exponent_single_digit", "0.00001kg\r\n", "1e-05kg", true},
        ScaleCase{"beyond_double", "1e999kg\r\n", "infkg", true},
        ScaleCase{"below_double_after_many_zeros", "0." + QByteArray(400, '0') + "1e10kg\r\n",
                  "0.0kg", false},
        ScaleCase{"stretch_with_blank", "+  12.345kg  1\r\n", "+  12.345kg  1\\r\\n", true},
        ScaleCase{"stx_before_sign", "\x02+  12.345kg\r\n", "\\x02+  12.345kg\\r\\n", true},
        ScaleCase{"two_points", "1.2.3kg\r\n", "1.2.3kg\\r\\n", true},
        ScaleCase{"point_alone", ".kg\r\n", ".kg\\r\\n", true},
        ScaleCase{"double_underscore", "1__0kg\r\n", "1__0kg\\r\\n", true},
        ScaleCase{"apostrophe_line", "it's 5.5kg", "5.5kg", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumberText, ShortestRoundTripLayout) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{12.345, "12.345"},
                 {12.0, "12.0"},
                 {0.5, "0.5"},
                 {0.0001, "0.0001"},
                 {100000.0, "100000.0"},
                 {9999999999999998.0, "9999999999999998.0"},
                 {1e-05, "1e-05"},
                 {1.5e-05, "1.5e-05"},
                 {1e16, "1e+16"},
                 {12345678901234567.0, "1.2345678901234568e+16"},
                 {0.1 + 0.2, "0.30000000000000004"},
                 {1e100, "1e+100"},
                 {0.0, "0.0"},
                 {std::numeric_limits<double>::infinity(), "inf"}};
    for (const auto& c : cases) {
        EXPECT_EQ(number_text(c.value).toStdString(), c.text);
    }
}

// Out-of-range input follows its true magnitude rather than its written exponent. For example,
// 0.(400 zeros)1e10 is about 1e-391 and gives 0.0, while 0.(10 zeros)1e400 is about 1e389 and
// gives infinity. A zero mantissa stays 0 whatever its exponent.
TEST(ParseDecimal, OutOfRangeFollowsMagnitude) {
    EXPECT_EQ(parse_decimal("1e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_decimal("0.0000001e-400"), 0.0);
    EXPECT_EQ(parse_decimal("0e999"), 0.0);
    EXPECT_EQ(parse_decimal("0." + QString(400, QLatin1Char('0')) + "1e10"), 0.0);
    EXPECT_EQ(parse_decimal("0." + QString(10, QLatin1Char('0')) + "1e400"),
              std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_decimal(QString(400, QLatin1Char('9'))),
              std::numeric_limits<double>::infinity());
}

// The fails flag is checked for every row, while number is checked only for numeric rows.
struct CounterCase {
    const char* name;
    QByteArray line;
    const char* text_reading;  // nullptr: the reading is `number`
    qint64 number;
    bool fails;
    friend void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }
};

class CounterDecoding : public ::testing::TestWithParam<CounterCase> {};

TEST_P(CounterDecoding, Table) {
    const CounterCase& c = GetParam();
    const QString received =
        c.line == "no_return" ? QStringLiteral("no_return") : display_form(c.line);
    // Every counter row is decoded against this one command.
    const QString command = QStringLiteral(":010300000001FB");
    const Decoded d = decode_reply(received, command, Reading::number(0));
    EXPECT_EQ(d.failure.has_value(), c.fails);
    if (c.text_reading) {
        ASSERT_TRUE(d.reading.is_text());
        EXPECT_EQ(d.reading.as_text().toStdString(), c.text_reading);
        return;
    }
    ASSERT_TRUE(d.reading.is_number());
    EXPECT_EQ(d.reading.as_number(), c.number);
    // progress is "in" only against an equal previous reading, and never against a text.
    EXPECT_EQ(d.progress_in, c.number == 0);
    EXPECT_TRUE(decode_reply(received, command, Reading::number(c.number)).progress_in);
    EXPECT_FALSE(
        decode_reply(received, command, Reading::text(QString::number(c.number))).progress_in);
}

// The count comes from four hex characters at a fixed place: 0064 gives 100 and FFFF gives 65535.
// A reply cut to 006 gives 6, and 0x1F or -01F pass through parse_hex's prefix and sign rules.
INSTANTIATE_TEST_SUITE_P(
    Replies, CounterDecoding,
    ::testing::Values(CounterCase{"hundred", ":010302006496\r\n", nullptr, 100, false},
                      CounterCase{"zero", ":0103020000FA\r\n", nullptr, 0, false},
                      CounterCase{"ff", ":01030200FFFB\r\n", nullptr, 255, false},
                      CounterCase{"max", ":0103FFFFFFFF\r\n", nullptr, 65535, false},
                      CounterCase{"cut_after_three_digits", ":010302006", nullptr, 6, false},
                      CounterCase{"hex_prefix", ":0103020x1F", nullptr, 31, false},
                      CounterCase{"signed", ":010302-01F", nullptr, -31, false},
                      CounterCase{"cut_short", ":0103", "0103", 0, true},
                      CounterCase{"exception_reply", ":0183027A\r\n", "0183027A\\r\\n", 0, true},
                      CounterCase{"garbage", "garbage", "bgarbage", 0, true},
                      CounterCase{"silence", "", "No Recive", 0, false},
                      CounterCase{"failed_read", "no_return", "no_return", 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// parse_hex trims surrounding blanks and accepts one optional sign and an optional 0x or 0X.
// Single underscores are allowed only between digits. Empty text, a bare prefix, inner blanks,
// doubled signs or non-hex characters yield no value rather than zero.
TEST(ParseHex, Grammar) {
    const struct {
        const char* text;
        std::optional<qint64> value;
    } cases[] = {{"0064", 100}, {" 64 ", 100}, {"+0x1", 1}, {"0X1f", 31},
                 {"1_f", 31},   {"-7", -7},    {"", {}},    {"1__f", {}},
                 {"_1", {}},    {"1_", {}},    {"0x", {}},  {"6\\r\\", {}},
                 {"1 2", {}},   {"g", {}},     {"--1", {}}, {"0x_1", {}}};
    for (const auto& c : cases) {
        EXPECT_EQ(parse_hex(QString::fromLatin1(c.text)), c.value) << c.text;
    }
}

}  // namespace
