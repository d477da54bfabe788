/*
 * Tests the steps that follow the exchange in one poll: Reading values, and the repeat tracker
 * that counts unchanged readings and asks for a port reset at 100. It also covers upload URL
 * building, the upload decision with its resend back-off, and error log entries with their day
 * files. walk and reset_polls drive a RepeatTracker as the cycle does, calling track only for
 * polls that did not fail and record for every poll. UploadState::offer runs on a fake millisecond
 * clock with a callable that records which endpoint was tried and says whether it worked.
 */
#include "acquisition/error_log.h"
#include "acquisition/repeat_tracker.h"
#include "acquisition/reply_decoder.h"
#include "acquisition/upload.h"
#include "platform/text_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Short builders for numeric and text readings in the tables.
Reading N(qint64 n) {
    return Reading::number(n);
}
Reading T(const char* t) {
    return Reading::text(QString::fromUtf8(t));
}

// A number and a text never compare equal even with the same digits; a default Reading is the
// number 0.
TEST(ReadingEquality, NumberNeverEqualsText) {
    EXPECT_EQ(N(100), N(100));
    EXPECT_FALSE(N(100) == T("100"));
    EXPECT_FALSE(T("100") == N(100));
    EXPECT_EQ(T("+12.4kg"), T("+12.4kg"));
    EXPECT_EQ(N(-5).text_form(), "-5");
    EXPECT_EQ(Reading().text_form(), "0");
    EXPECT_TRUE(Reading().is_number());
}

// One poll as the cycle runs it: decode (or fail), track, record.
struct Poll {
    std::optional<Reading> reading;  // nullopt: the poll failed with reading 0
};

// Expected tracker state after one poll: pre and pre_x as text forms, and the repeat count.
struct Row {
    Reading reading;  // as the poll decoded it; a failed poll has no tracking
    bool failed;
    const char* pre;
    const char* pre_x;
    int count;
};

// A 'No Recive' reading gets its progress flag from decode_reply on an empty reply; any other
// reading counts as progress when it equals pre_x, and always when the command is empty. The
// tables show a failed poll changing pre_x to 0 but leaving pre.
void walk(const char* command, const std::vector<Row>& rows) {
    RepeatTracker t;
    int resets = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (!row.failed) {
            // The decoder decides progress; feed it the reading's own display form.
            const Decoded d = row.reading.is_text() && row.reading.as_text() == "No Recive"
                                  ? decode_reply("b''", command, t.pre_x)
                                  : Decoded{row.reading, command[0] ? row.reading == t.pre_x : true,
                                            std::nullopt};
            // The callback counts resets and reports success; these short tables never reach 100
            // repeats, so it must not run.
            t.track(d.reading, d.progress_in, [&] { return ++resets, true; });
        }
        t.record(row.reading);
        EXPECT_EQ(t.pre.text_form().toStdString(), row.pre) << "poll " << i + 1;
        EXPECT_EQ(t.pre_x.text_form().toStdString(), row.pre_x) << "poll " << i + 1;
        EXPECT_EQ(t.repeat_count, row.count) << "poll " << i + 1;
    }
    EXPECT_EQ(resets, 0);
}

// Counter: each repeat of pre_x adds one, a change keeps the count, the poll after a failure does
// not add (101 differs from pre_x 0), and 'No Recive' after a count of 4 adds nothing.
TEST(RepeatTracking, CounterTable) {
    walk(":010300000001FB", {{N(100), false, "100", "100", 0},
                             {N(100), false, "100", "100", 1},
                             {N(100), false, "100", "100", 2},
                             {N(101), false, "101", "101", 2},
                             {N(101), false, "101", "101", 3},
                             {N(0), true, "101", "0", 3},
                             {N(101), false, "101", "101", 3},
                             {N(101), false, "101", "101", 4},
                             {T("No Recive"), false, "No Recive", "No Recive", 4}});
}

// With no command the count also holds on a change (+12.345 to +12.4 keeps 1), but the poll after
// a failure drops it to 0, where the counter table kept 3.
TEST(RepeatTracking, ScaleTable) {
    walk("", {{T("+12.345kg"), false, "+12.345kg", "+12.345kg", 0},
              {T("+12.345kg"), false, "+12.345kg", "+12.345kg", 1},
              {T("+12.4kg"), false, "+12.4kg", "+12.4kg", 1},
              {T("+12.4kg"), false, "+12.4kg", "+12.4kg", 2},
              {N(0), true, "+12.4kg", "0", 2},
              {T("+12.4kg"), false, "+12.4kg", "+12.4kg", 0},
              {T("No Recive"), false, "No Recive", "No Recive", 0},
              {T("+12.4kg"), false, "+12.4kg", "+12.4kg", 0},
              {T("+12.4kg"), false, "+12.4kg", "+12.4kg", 1}});
}

// Drives a tracker with a sequence of counter readings; returns the polls that reset.
std::vector<int> reset_polls(const std::vector<qint64>& values, bool reset_works,
                             RepeatTracker& t) {
    std::vector<int> at;
    for (size_t i = 0; i < values.size(); ++i) {
        const Reading r = N(values[i]);
        // Progress is equality with pre_x, as for a counter; the callback records the 1-based poll
        // and returns reset_works as the reset's outcome.
        t.track(r, r == t.pre_x, [&] {
            at.push_back(int(i) + 1);
            return reset_works;
        });
        t.record(r);
    }
    return at;
}

// The reset fires on the poll where the count reaches 100 and clears it on success. 100 zeros fire
// at poll 100, and alternating pairs add one every second poll, so they fire at 200 and 400.
TEST(RepeatTracking, PortResetAtExactlyTheHundredthRepeat) {
    {
        RepeatTracker t;  // a first reading of 0 counts at once
        EXPECT_EQ(reset_polls(std::vector<qint64>(100, 0), true, t), std::vector<int>{100});
        EXPECT_EQ(t.repeat_count, 0);
    }
    {
        RepeatTracker t;  // runs of two: every second poll counts
        std::vector<qint64> values;
        for (int i = 0; i < 400; ++i)
            values.push_back(100 + (i / 2) % 2);
        EXPECT_EQ(reset_polls(values, true, t), (std::vector<int>{200, 400}));
    }
    {
        RepeatTracker t;  // a failed reset stays at 100 and never fires again
        // The first 5 differs from the default 0, so counting starts at poll 2 and reaches 100 at
        // poll 101.
        EXPECT_EQ(reset_polls(std::vector<qint64>(101, 5), false, t), std::vector<int>{101});
        EXPECT_EQ(t.repeat_count, 100);
        // 300 more repeats count on from 100 to 400 without another reset.
        EXPECT_TRUE(reset_polls(std::vector<qint64>(300, 5), false, t).empty());
        EXPECT_EQ(t.repeat_count, 400);
    }
    {
        RepeatTracker t;  // silence never counts
        for (int i = 0; i < 300; ++i) {
            // An empty reply with no command decodes to a reading that the tracker never counts,
            // however often it repeats.
            const Decoded d = decode_reply("b''", "", t.pre_x);
            t.track(d.reading, d.progress_in, [] { return true; });
            t.record(d.reading);
        }
        EXPECT_EQ(t.repeat_count, 0);
    }
}

TEST(UploadQuery, TargetsAreByteExact) {
    const struct {
        Reading reading;
        const char* target;
    } cases[] = {
        {N(100), "/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE=100"},
        {T("+12.345kg"), "/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE=+12.345kg"},
        {T("-0.5kg"), "/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE=-0.5kg"},
        {T("No Recive"), "/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE=No%20Recive"},
        {T(""), "/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE="},
        {T("\\x02+  12.345kg\\r\\n"),
         "/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE=%5Cx02+%20%2012.345kg%5Cr%5Cn"},
        {T("a&b#c%d"), "/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE=a%26b%23c%25d"},
        {T("~!$'()*,;=:@/?\"<>"),
         "/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE=~!$'()*,;=:@/?%22%3C%3E"},
        {T("\u00e9"), "/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE=%C3%A9"},
    };
    for (const auto& c : cases) {
        const QByteArray q = upload_query("57", c.reading);
        EXPECT_EQ(primary_upload_url("hub:8089/orvel/Orvel.aspx", q),
                  QByteArray("http://hub:8089") + c.target);
    }
    EXPECT_EQ(secondary_upload_url("hub:8089", upload_query("57", N(100))),
              QByteArray("http://hub:8089/?type=SP_POST_ORVEL&ID=57&XVALUE=100"));
    EXPECT_EQ(upload_query("A 1&", N(1)), QByteArray("?type=SP_POST_ORVEL&ID=A%201%26&XVALUE=1"));
}

// A scripted pair of endpoints: each poll says whether primary and secondary work.
struct Endpoints2 {
    bool primary_up = true;
    bool secondary_up = true;
    std::vector<UploadTarget> sent;
    // Called once per upload attempt: records the target and returns whether it works this poll.
    bool operator()(UploadTarget t) {
        sent.push_back(t);
        return t == UploadTarget::Primary ? primary_up : secondary_up;
    }
};

using Sent = std::vector<UploadTarget>;
constexpr auto P = UploadTarget::Primary;
constexpr auto S = UploadTarget::Secondary;

TEST(UploadDecision, ChangedReadingsAndOwedOnes) {
    // Polls 500 ms apart; an owed reading is tried at the next poll, then after 2 s, 4 s, ...
    const struct {
        const char* name;
        std::vector<std::tuple<Reading, bool, bool, Sent>> polls;  // reading, p up, s up, sent
    } cases[] = {
        {"first_zero_not_sent", {{N(0), true, true, {}}}},
        {"change_goes_to_both_primary_first",
         {{N(100), true, true, {P, S}}, {N(100), true, true, {}}}},
        {"number_after_text_is_a_change",
         {{T("100"), true, true, {P, S}},
          {N(100), true, true, {P, S}},
          {T("100"), true, true, {P, S}}}},
        {"failed_primary_then_same_reading_sends_both_again",
         {{N(7), false, true, {P}}, {N(7), true, true, {P, S}}, {N(7), true, true, {}}}},
        {"failed_secondary_then_same_reading_sends_secondary_only",
         {{N(7), true, false, {P, S}}, {N(7), true, true, {S}}, {N(7), true, true, {}}}},
        {"failure_then_new_reading_sends_both_at_once",
         {{N(7), false, false, {P}}, {N(8), true, true, {P, S}}, {N(8), true, true, {}}}},
        {"second_failure_waits_two_seconds",
         {{N(7), false, true, {P}},    // 0 ms
          {N(7), false, true, {P}},    // 500: the next poll
          {N(7), true, true, {}},      // 1000
          {N(7), true, true, {}},      // 1500
          {N(7), true, true, {}},      // 2000
          {N(7), true, true, {P, S}},  // 2500: two seconds after the second failure
          {N(7), true, true, {}}}},
        {"change_during_back_off_goes_at_once",
         {{N(7), false, true, {P}}, {N(7), false, true, {P}}, {N(9), true, true, {P, S}}}},
    };
    // Each case starts from a fresh UploadState; on every poll it sets the endpoints, clears the
    // sends, offers the reading and then moves the clock 500 ms. The primary is always tried
    // first, the secondary only after the primary succeeds, and a failed secondary leaves only the
    // secondary owed.
    for (const auto& c : cases) {
        UploadState state;
        Endpoints2 ends;
        qint64 now = 0;
        int poll = 0;
        for (const auto& [reading, p_up, s_up, sent] : c.polls) {
            ++poll;
            ends.primary_up = p_up;
            ends.secondary_up = s_up;
            ends.sent.clear();
            state.offer(reading, now, ResendPolicy{}, std::ref(ends));
            EXPECT_EQ(ends.sent, sent) << c.name << " poll " << poll;
            // pre_getvalue follows every offered reading, whether it was sent or not.
            EXPECT_EQ(state.pre_getvalue, reading) << c.name;
            now += 500;
        }
    }
}

// With the primary down, attempts come at 0 and the next poll, then after gaps of 2, 4, 8, 16 and
// 32 s (2500 to 62500 ms), then every 60 s. Eight more such attempts fit by 600000 ms, 15 in all.
TEST(UploadDecision, AnOutageWithASteadyReadingBacksOffToOnceAMinute) {
    UploadState state;
    Endpoints2 ends;
    ends.primary_up = false;
    std::vector<qint64> attempts;
    for (qint64 now = 0; now <= 10 * 60 * 1000; now += 500) {
        ends.sent.clear();
        state.offer(N(42), now, ResendPolicy{}, std::ref(ends));
        if (!ends.sent.empty()) {
            attempts.push_back(now);
        }
    }
    const std::vector<qint64> first = {0, 500, 2500, 6500, 14500, 30500, 62500};
    ASSERT_GE(attempts.size(), first.size());
    EXPECT_EQ(std::vector<qint64>(attempts.begin(), attempts.begin() + 7), first);
    for (size_t i = 7; i < attempts.size(); ++i) {
        EXPECT_EQ(attempts[i] - attempts[i - 1], 60000) << i;
    }
    EXPECT_EQ(attempts.size(), 15u);  // one entry each: a handful, then one a minute

    // The endpoint is back: the owed reading goes out at its next turn, once.
    ends.primary_up = true;
    int sent = 0;
    for (qint64 now = 10 * 60 * 1000 + 500; now <= 12 * 60 * 1000; now += 500) {
        ends.sent.clear();
        state.offer(N(42), now, ResendPolicy{}, std::ref(ends));
        sent += int(ends.sent.size());
    }
    // The next due attempt after recovery, at 602500 ms, sends to primary and then secondary;
    // nothing is owed after that.
    EXPECT_EQ(sent, 2);
}

// An entry is a header of nowtime, port, baudrate, command and zero command joined by single
// spaces, then the message, then an empty line. PollFailed puts '2 ' in front and PortReset '1 '.
// An empty command leaves two spaces in a row.
TEST(ErrorLog, EntriesAndFileNames) {
    DeviceSettings counter;
    counter.comport = "COM3";
    counter.baudrate = 9600;
    counter.command = ":010300000001FB";
    counter.zero_command = "R";
    DeviceSettings scale = counter;
    scale.command = "";
    scale.zero_command = "00RESPCDD";
    const QByteArray eol = text_file::line_end();
    const QString now = "2024-03-05 14:07:09";
    const PollError decode = PollError::of("DecodeError", "bad 'x'");

    EXPECT_EQ(
        error_log_entry(LogPrefix::None, now, counter, "Connection refused"),
        "2024-03-05 14:07:09 COM3 9600 :010300000001FB R" + eol + "Connection refused" + eol + eol);
    EXPECT_EQ(error_log_entry(LogPrefix::PollFailed, now, scale, decode.kind_and_description()),
              "2 2024-03-05 14:07:09 COM3 9600  00RESPCDD" + eol + "DecodeError(\"bad 'x'\")" +
                  eol + eol);
    EXPECT_EQ(error_log_entry(LogPrefix::PortReset, now, counter, "E()").left(2), "1 ");

    // The file name is the date as year-month-day followed by _error.log.
    EXPECT_EQ(error_log_file_name(QDate(2024, 3, 5)), "2024-03-05_error.log");
    EXPECT_EQ(error_log_file_name(QDate(2025, 12, 31)), "2025-12-31_error.log");
}

}  // namespace

namespace {

// Before appending, the file is padded so its text ends in an empty line: a mid-line tear gets two
// line ends, a text ending in one line end gets one more, and a missing, empty or whole-entry file
// gets none.
TEST(ErrorLog, TextNotEndingInAnEmptyLineIsClosedBeforeTheNextEntry) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/";
    const QDate day(2024, 3, 5);
    DeviceSettings slot;
    slot.comport = "COM3";
    slot.baudrate = 9600;
    const QByteArray entry =
        error_log_entry(LogPrefix::PollFailed, "2024-03-05 14:07:09", slot, "E()");
    const QByteArray eol = text_file::line_end();
    // The first 30 bytes stop inside the header line, as the assertion checks, which gives a file
    // torn mid-line.
    const QByteArray torn = entry.left(30);
    ASSERT_FALSE(torn.contains(eol));
    const QString file = folder + error_log_file_name(day);
    const struct {
        const char* name;
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"missing_file", {}, entry},
        {"empty_file", "", entry},
        {"whole_entries_kept", entry, entry + entry},
        {"torn_in_a_line", entry + torn, entry + torn + eol + eol + entry},
        {"torn_after_a_line_end", entry.left(entry.size() - eol.size()),
         entry.left(entry.size() - eol.size()) + eol + entry},
        {"foreign_note_kept", entry + "checked the cable",
         entry + "checked the cable" + eol + eol + entry},
        {"foreign_file_without_empty_last_line", "hello" + eol, "hello" + eol + eol + entry},
    };
    for (const auto& c : cases) {
        QFile::remove(file);
        // A null array means no file at all; the empty but non-null "" makes an empty file.
        if (!c.before.isNull()) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.before);
        }
        ASSERT_TRUE(append_error_log(folder, day, entry).ok()) << c.name;
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.after) << c.name;
    }
}

TEST(ErrorLog, AFolderThatCannotBeWrittenIsReported) {
    QTemporaryDir dir;
    // append_error_log fails rather than creating the missing folder, and its message says it
    // cannot append.
    const Status s = append_error_log(dir.path() + "/missing/", QDate(2024, 3, 5), "x");
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().contains("cannot append to")) << s.error().toStdString();
}

}  // namespace
