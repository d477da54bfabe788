/*
 * Checks the INI store's rules for parsing, lookup, editing and saving, then the built-in config
 * texts and the slot helpers built on the store. Two parameterized suites cover the parsing rules.
 * One asserts a looked-up value or a failed lookup, and the other asserts that a malformed text
 * fails with an error naming the file and line. The save tests write into a TempRoot folder, load,
 * edit, save and compare exact bytes, so call order matters: set fails on a section that
 * ensure_section has not created yet. The encoding tests check that set refuses values that the
 * store's character set or line structure cannot hold.
 */
#include "config/ini_store.h"
#include "config/default_texts.h"
#include "config/device_settings.h"
#include "config/last_device.h"
#include "fixtures/qt_helpers.h"
#include "fixtures/temp_root.h"
#include "platform/text_file.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// One lookup case: INI text, the section and key asked for, and the value expected; name serves
// both as the generated test suffix and as the label PrintTo prints.
struct ReadCase {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    const char* expected;  // nullptr: get fails
    // Lets gtest print a failing case by its name instead of dumping the struct's raw bytes.
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class IniReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniReadTest, ReadsValue) {
    const ReadCase& c = GetParam();
    // The file name is what a parse error would cite; every text in this suite must parse, so a
    // parse failure is itself a test failure.
    auto store = IniStore::parse(QString::fromUtf8(c.text), QStringLiteral("x.ini"));
    ASSERT_TRUE(store.ok()) << store.error().toStdString();
    auto value = store->get(QString::fromUtf8(c.section), QString::fromUtf8(c.key));
    // A null expected marks a case that parses but whose lookup must fail, for example a section
    // spelled in another case.
    if (c.expected) {
        ASSERT_TRUE(value.ok()) << value.error().toStdString();
        EXPECT_EQ(value->toStdString(), c.expected);
    } else {
        EXPECT_FALSE(value.ok());
    }
}

// Keys match in any case but sections only exactly; the value splits at whichever of ':' or '='
// comes first, so 'a:b=c' gives key a and value 'b=c'; values are trimmed and percent signs are
// kept verbatim. The lambda makes names like Rules/IniReadTest.ReadsValue/value_trimmed.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniReadTest,
    ::testing::Values(
        ReadCase{"key_case_ignored", "[DEVICE1]\nBaudRate = 4800\n", "DEVICE1", "baudrate", "4800"},
        ReadCase{"get_key_in_any_case", "[DEVICE1]\nbaudrate = 4800\n", "DEVICE1", "BAUDRATE",
                 "4800"},
        ReadCase{"section_case_matters", "[device1]\nbaudrate = 4800\n", "DEVICE1", "baudrate",
                 nullptr},
        ReadCase{"blank_value_is_empty", "[D]\nregcode =    \n", "D", "regcode", ""},
        ReadCase{"value_trimmed", "[D]\n  units   =   YD  \n", "D", "units", "YD"},
        ReadCase{"colon_separates", "[D]\nunits: KG\n", "D", "units", "KG"},
        ReadCase{"first_separator_wins", "[D]\ncommand = :0103\n", "D", "command", ":0103"},
        ReadCase{"colon_before_equals", "[D]\na:b=c\n", "D", "a", "b=c"},
        ReadCase{"crlf_accepted", "[D]\r\nunits = KG\r\n", "D", "units", "KG"},
        ReadCase{"comments_and_blanks_skipped", "  # c\n\n   \n[D]\n ; x = 1\nunits = KG\n", "D",
                 "units", "KG"},
        ReadCase{"percent_is_verbatim", "[D]\nequipement_model = 100%% %(x)s\n", "D",
                 "equipement_model", "100%% %(x)s"},
        ReadCase{"head_with_blanks", "   [D]   \nunits = KG\n", "D", "units", "KG"},
        ReadCase{"missing_key", "[D]\nunits = KG\n", "D", "comport", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Case for the parse-failure suite; name becomes the test suffix as in ReadCase.
struct BrokenCase {
    const char* name;
    const char* text;
    const char* line;  // the line number the error must name
    friend void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }
};

class IniBrokenTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(IniBrokenTest, NamesFileAndLine) {
    const BrokenCase& c = GetParam();
    auto store = IniStore::parse(QString::fromUtf8(c.text), QStringLiteral("/r/config.ini"));
    ASSERT_FALSE(store.ok());
    EXPECT_TRUE(store.error().startsWith(QStringLiteral("/r/config.ini, line %1: ").arg(c.line)))
        << store.error().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    RuleSix, IniBrokenTest,
    ::testing::Values(BrokenCase{"key_before_section", "\nunits = KG\n[D]\n", "2"},
                      BrokenCase{"no_separator", "[D]\nunits = KG\njunk\n", "3"},
                      BrokenCase{"section_twice", "[D]\n[E]\n[D]\n", "3"},
                      BrokenCase{"key_twice_any_case", "[D]\nunits = KG\nUnits = YD\n", "3"}),
    [](const auto& info) { return std::string(info.param.name); });

// get_int accepts only plain decimal integers with an optional sign: '9600.0' and an empty value
// fail, while '-7' and '+8' parse, and a failure names the key.
TEST(IniStore, NonDecimalNumbersAreErrorsNamingTheKey) {
    auto store =
        IniStore::parse(QStringLiteral("[D]\nbaudrate = 9600.0\ndatabit = \nok = -7\nplus = +8\n"),
                        QStringLiteral("c.ini"));
    // Parsing does not check numeric form; that happens only when get_int is asked for the value.
    ASSERT_TRUE(store.ok());
    EXPECT_FALSE(store->get_int("D", "baudrate").ok());
    EXPECT_TRUE(store->get_int("D", "baudrate").error().contains("baudrate"));
    EXPECT_FALSE(store->get_int("D", "databit").ok());
    EXPECT_EQ(*store->get_int("D", "ok"), -7);
    EXPECT_EQ(*store->get_int("D", "plus"), 8);
}

// Loads the first-start default text, fills DEVICE1 with ten keys and saves; the expected bytes
// come from saved_after_first_start with an empty argument, and the test name says the text's
// leading blank line is gone after saving.
TEST(IniStore, FirstSaveAfterFirstStartDropsLeadingBlankLine) {
    TempRoot root;
    root.write("c.ini", default_config_text(DefaultText::FirstStart));
    auto store = IniStore::load(root.path("c.ini"));
    ASSERT_TRUE(store.ok());
    // DEVICE1 already exists in the default text, so this call must leave it in place; set on a
    // section that was never ensured would fail.
    store->ensure_section("DEVICE1");
    const std::pair<const char*, const char*> keys[] = {{"baudrate", "9600"},
                                                        {"comport", "COM3"},
                                                        {"databit", "8"},
                                                        {"stopbits", "1"},
                                                        {"parity", "none"},
                                                        {"zero_command", "R"},
                                                        {"command", ":010300000001FB"},
                                                        {"equipement_model", "CA-61K"},
                                                        {"regcode", ""},
                                                        {"units", "YD"}};
    // Each pair is taken by value; set must succeed for every key because the section exists.
    for (auto [k, v] : keys) {
        ASSERT_TRUE(store->set("DEVICE1", k, v).ok());
    }
    ASSERT_TRUE(store->save(root.path("c.ini")).ok());
    EXPECT_EQ(root.read("c.ini"), saved_after_first_start(""));
}

// Save rewrites a hand-edited file: the leading comment is lost and keys are written in lower case
// with ' = '. A key set through another case ('UNITS') updates in place, new keys go to the end of
// their section, new sections follow existing ones, and one blank line separates sections.
TEST(IniStore, SaveLowersKeysKeepsOrderAndDropsComments) {
    TempRoot root;
    root.write("c.ini", "# hand edit\n[DEVICE1]\nBaudRate = 4800\nunits = YD\n");
    auto store = IniStore::load(root.path("c.ini"));
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(*store->get("DEVICE1", "baudrate"), "4800");
    ASSERT_TRUE(store->set("DEVICE1", "UNITS", "M").ok());
    // Ensuring a section that already exists adds nothing: the output still holds one [DEVICE1].
    store->ensure_section("DEVICE1");
    store->ensure_section("NEW");
    ASSERT_TRUE(store->set("NEW", "Zeta", "1").ok());
    ASSERT_TRUE(store->set("DEVICE1", "Added", "x").ok());
    ASSERT_TRUE(store->save(root.path("c.ini")).ok());
    EXPECT_EQ(root.read("c.ini"), lines({"[DEVICE1]", "baudrate = 4800", "units = M", "added = x",
                                         "", "[NEW]", "zeta = 1", ""}));
}

// A missing file is not an error: load yields an empty store whose lookups fail, set still needs
// ensure_section, and the saved file holds only the one section and key.
TEST(IniStore, MissingFileLoadsEmptyAndSavesOnlyWhatWasSet) {
    TempRoot root;
    // Creates the root folder so that only the file, not its folder, is missing.
    QDir().mkpath(root.root());
    auto store = IniStore::load(root.path("none.ini"));
    ASSERT_TRUE(store.ok());
    EXPECT_FALSE(store->get("DEVICE1", "regcode").ok());
    EXPECT_FALSE(store->set("DEVICE1", "regcode", "1").ok()) << "section must be ensured first";
    store->ensure_section("DEVICE1");
    ASSERT_TRUE(store->set("DEVICE1", "regcode", "57").ok());
    ASSERT_TRUE(store->save(root.path("none.ini")).ok());
    EXPECT_EQ(root.read("none.ini"), lines({"[DEVICE1]", "regcode = 57", ""}));
}

// Values with CR or LF are refused, including one whose text after the break reads as a section
// header; each error names the key.
TEST(IniStore, RefusesLineBreaksInValues) {
    IniStore store;
    store.ensure_section("D");
    for (const char* bad : {"a\nb", "a\rb", "x\r\n[DEVICE2]"}) {
        Status s = store.set("D", "units", QString::fromLatin1(bad));
        EXPECT_FALSE(s.ok()) << bad;
        EXPECT_TRUE(s.error().contains("units"));
    }
    // Only the empty section remains, so none of the refused values was stored.
    EXPECT_EQ(store.text(), lines({"[D]", ""}));
}

// A Windows code page lacks most characters; Latin-1 stands in for one here, since this
// platform's own 8-bit set is UTF-8.
TEST(IniStore, RefusesCharactersTheCharacterSetLacks) {
    IniStore store;
    // With Latin-1 as the file encoding, set checks that each value can be encoded: the euro sign
    // and o with double acute have no Latin-1 byte, so they are refused and the key is named.
    store.set_encoding(QStringConverter::Latin1);
    store.ensure_section("D");
    for (const QString& bad : {QString::fromUtf8("5 \u20AC"), QString::fromUtf8("Gy\u0151r")}) {
        Status s = store.set("D", "equipement_model", bad);
        EXPECT_FALSE(s.ok()) << bad.toStdString();
        EXPECT_TRUE(s.error().contains("equipement_model")) << s.error().toStdString();
    }
    // The micro sign is in Latin-1, so it is accepted, and text() returns the encoded bytes: the
    // single byte 0xB5, not the two-byte UTF-8 form.
    ASSERT_TRUE(store.set("D", "units", QString::fromUtf8("\u00B5m")).ok());
    EXPECT_EQ(store.text(), lines({"[D]", "units = \xB5m", ""}));

    // The platform's own set: a lone surrogate has no form in any of them.
    IniStore native;
    native.ensure_section("D");
    // QChar(0xD800) builds a one-unit string holding just that unpaired high surrogate.
    EXPECT_FALSE(native.set("D", "units", QString(QChar(0xD800))).ok());
}

// Pins both built-in texts byte for byte: they share a leading blank line, a [Unicode] section, a
// full DEVICE1 and the same DEVICE2 tail, and differ only in DEVICE2's baudrate and databit
// (4800/8 at first start, 9600/7 on reset).
TEST(DefaultTexts, AreByteExact) {
    const QByteArray common_head =
        lines({"", "[Unicode]", "code = ", "", "[DEVICE1]", "comport = NONE", "baudrate = 9600",
               "databit = 8", "stopbits = 1", "parity = none", "zero_command = R",
               "command = :010300000001FB", "equipement_model = CA-61K", "regcode = ", "units = YD",
               "", "[DEVICE2]", "comport = NONE"});
    const QByteArray tail =
        lines({"stopbits = 1", "parity = none", "zero_command = 00RESPCDD",
               "command = ", "equipement_model = UWE-1705", "regcode = ", "units = KG", ""});
    EXPECT_EQ(default_config_text(DefaultText::FirstStart),
              common_head + lines({"baudrate = 4800", "databit = 8"}) + tail);
    EXPECT_EQ(default_config_text(DefaultText::Reset),
              common_head + lines({"baudrate = 9600", "databit = 7"}) + tail);
}

// DEVICE2 in the first-start text has baudrate 4800 and an empty command; a non-numeric baudrate
// makes the whole read fail with an error naming that key.
TEST(DeviceSettings, ReadsTenKeysAndReportsTheFirstProblem) {
    auto store =
        IniStore::parse(QString::fromLatin1(default_config_text(DefaultText::FirstStart)), "c.ini");
    ASSERT_TRUE(store.ok());
    auto d2 = read_device_settings(*store, "DEVICE2");
    ASSERT_TRUE(d2.ok());
    EXPECT_EQ(d2->baudrate, 4800);
    EXPECT_EQ(d2->command, "");
    EXPECT_EQ(d2->equipement_model, "UWE-1705");
    auto broken = IniStore::parse("[DEVICE1]\ncomport = COM3\nbaudrate = fast\n", "c.ini");
    // The broken text still parses, because numbers are checked only on reading, so *broken is
    // dereferenced without a check.
    auto d1 = read_device_settings(*broken, "DEVICE1");
    ASSERT_FALSE(d1.ok());
    EXPECT_TRUE(d1.error().contains("baudrate")) << d1.error().toStdString();
}

// The file holds exactly the seven bytes of the slot name with no line end. Anything but an exact
// slot name reads as DEVICE1: a missing file, a trailing newline, a leading blank, an unknown slot
// or an empty file.
TEST(LastDevice, WritesSevenBytesAndReadsOnlySlotNames) {
    TempRoot root;
    QDir().mkpath(root.root());
    const QString file = root.path("last_device.txt");
    EXPECT_EQ(*read_last_device(file), "DEVICE1") << "missing file";
    ASSERT_TRUE(write_last_device(file, "DEVICE2").ok());
    EXPECT_EQ(root.read("last_device.txt"), QByteArray("DEVICE2"));
    EXPECT_EQ(*read_last_device(file), "DEVICE2");
    for (const char* other : {"DEVICE2\n", " DEVICE2", "DEVICE3", ""}) {
        root.write("last_device.txt", other);
        EXPECT_EQ(*read_last_device(file), "DEVICE1") << other;
    }
}

// Only the two exact display names map to their slots; matching is case-sensitive, so the
// lower-case scale name and the empty string both fall back to DEVICE1.
TEST(SlotMapping, DisplayNamesAndAnythingElse) {
    EXPECT_EQ(slot_for_display_name("Digital Counter(YD)"), "DEVICE1");
    EXPECT_EQ(slot_for_display_name("Digital Scale (KG)"), "DEVICE2");
    EXPECT_EQ(slot_for_display_name("digital scale (kg)"), "DEVICE1");
    EXPECT_EQ(slot_for_display_name(""), "DEVICE1");
}

}  // namespace
