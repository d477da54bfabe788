/*
 * Drives the data screen, face3, through its poll cycle against two pseudo-terminal instruments
 * and a recording HTTP server, then checks readings, labels, uploads, error-log entries and
 * timing. The fixture prepares the local files, starts both instruments, points both endpoints at
 * the recorder and shortens every timing so that runs finish quickly. Each test calls show(),
 * which writes the configuration before building the screen, because the first poll already runs
 * inside the constructor. polls() waits on the screen's poll counter. Tests change an instrument
 * or the server between polls and compare against counts taken just before.
 */
#include "config/ini_store.h"
#include "config/local_files.h"
#include "fixtures/http_recorder.h"
#include "fixtures/temp_root.h"
#include "platform/text_file.h"
#include "pty_instrument.h"
#include "ui/basedesk.h"
#include "ui/face3.h"
#include "ui/main_window.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// One device section's settings; a default Slot is unconfigured, and a second slot left this way
// reads "Not Registered" in the first test.
struct Slot {
    QString comport = QStringLiteral("NONE");
    QString baudrate = QStringLiteral("9600");
    QString stopbits = QStringLiteral("1");
    QString parity = QStringLiteral("none");
    QString command;
    QString regcode;
};

// Builds the configuration with one section per device_list name, s1 in the first and s2 in the
// second; zero_command, model and units are fixed per index, and databit is always 8.
QByteArray config_text(const Slot& s1, const Slot& s2) {
    IniStore store;
    const Slot* slots_in_order[] = {&s1, &s2};
    for (int i = 0; i < 2; ++i) {
        const Slot& s = *slots_in_order[i];
        const QString name = device_list[i];
        store.ensure_section(name);
        store.set(name, "comport", s.comport);
        store.set(name, "baudrate", s.baudrate);
        store.set(name, "databit", "8");
        store.set(name, "stopbits", s.stopbits);
        store.set(name, "parity", s.parity);
        store.set(name, "zero_command", i == 0 ? "R" : "00RESPCDD");
        store.set(name, "command", s.command);
        store.set(name, "equipement_model", i == 0 ? "CA-61K" : "UWE-1705");
        store.set(name, "regcode", s.regcode);
        store.set(name, "units", i == 0 ? "YD" : "KG");
    }
    return store.text();
}

class PollCycleTest : public ::testing::Test {
  protected:
    // Local files must exist before ctx is taken from root; ASSERT here ends the test on a failed
    // start. rest_server2 carries a path and rest_server3 is the bare authority, so each upload
    // shows first as "/orvel/Orvel.aspx?..." and then as "/?...". The pauses are cut, for example
    // failure_pause_ms from 3000 to 250.
    void SetUp() override {
        ASSERT_TRUE(prepare_local_files(root.root()).ok());
        ASSERT_TRUE(counter.start()) << counter.error().toStdString();
        ASSERT_TRUE(scale.start()) << scale.error().toStdString();
        ctx = root.context();
        ctx.endpoints.rest_server2 = http.authority() + "/orvel/Orvel.aspx";
        ctx.endpoints.rest_server3 = http.authority();
        ctx.timing.poll_interval_ms = 20;
        ctx.timing.read_gap_ms = 150;
        ctx.timing.read_total_ms = 1500;
        ctx.timing.failure_pause_ms = 250;
        ctx.timing.http_timeout_ms = 1000;
        ctx.timing.http_total_ms = 3000;
    }

    // The command goes to the counter unchanged, and the register code becomes the ID of every
    // upload.
    Slot counter_slot(const QString& code = "57") {
        Slot s;
        s.comport = counter.port_name();
        s.command = ":010300000001FB";
        s.regcode = code;
        return s;
    }
    // No command is set, so the scale receives CR LF alone.
    Slot scale_slot(const QString& code = "58") {
        Slot s;
        s.comport = scale.port_name();
        s.regcode = code;
        return s;
    }

    face3* show(const Slot& s1, const Slot& s2) {
        root.write("ORVEL_set/config.ini", config_text(s1, s2));
        return new face3(&window, ctx);
    }
    // Processes events until polls_done reaches n; false after ms, 10 s by default.
    bool polls(face3* screen, int n, int ms = 10000) {
        return QTest::qWaitFor([&] { return screen->polls_done() >= n; }, ms);
    }
    QByteArray log_today() const {
        return root.read("ORVEL_set/error_log/" + error_log_file_name(QDate::currentDate()));
    }
    QLabel* label(const char* name) { return window.findChild<QLabel*>(name); }

    // Members are destroyed in reverse order, so the window and the screens under it go before the
    // instruments, the server and the temporary root.
    TempRoot root;
    HttpRecorder http;
    PtyInstrument counter{PtyInstrument::Kind::Counter};
    PtyInstrument scale{PtyInstrument::Kind::Scale};
    MainWindow window;
    AppContext ctx;
};

TEST_F(PollCycleTest, RoadOfOneCounterReading) {
    counter.set_register(100);
    face3* screen = show(counter_slot("57"), Slot{});
    // The first run happens inside the build.
    ASSERT_EQ(counter.requests(), QList<QByteArray>{":010300000001FB\r\n"});
    EXPECT_EQ(screen->slot(0).rowdata, "row data:b':010302006496\\r\\n'");
    EXPECT_EQ(screen->slot(0).readvalue, "100");
    EXPECT_EQ(label("slot1_readvalue")->text(), "100");
    EXPECT_EQ(
        http.request_lines,
        (QList<QByteArray>{"GET /orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE=100 HTTP/1.1",
                           "GET /?type=SP_POST_ORVEL&ID=57&XVALUE=100 HTTP/1.1"}));
    EXPECT_EQ(screen->slot(1).readvalue, "Not Registered");

    // Four polls with the same register give the screen several chances to resend.
    ASSERT_TRUE(polls(screen, 4));
    EXPECT_EQ(http.request_lines.size(), 2) << "an unchanged reading is not sent again";
    // 0x1234 is 4660 in decimal, the XVALUE expected below; mid(2) skips the two uploads of the
    // first reading.
    counter.set_register(0x1234);
    const int before = screen->polls_done();
    ASSERT_TRUE(polls(screen, before + 2));
    EXPECT_EQ(http.targets().mid(2),
              (QList<QByteArray>{"/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE=4660",
                                 "/?type=SP_POST_ORVEL&ID=57&XVALUE=4660"}));
    // Successful polls create no day file at all.
    EXPECT_FALSE(root.exists("ORVEL_set/error_log/" + error_log_file_name(QDate::currentDate())));
}

// The scale's reply is shown raw in rowdata, while readvalue drops the spaces: "+  12.345kg"
// becomes "+12.345kg".
TEST_F(PollCycleTest, ScaleLineAndSilence) {
    face3* screen = show(Slot{}, scale_slot("58"));
    ASSERT_EQ(scale.requests(), QList<QByteArray>{"\r\n"}) << "an empty command sends CR LF alone";
    EXPECT_EQ(screen->slot(1).rowdata, "row data:b'+  12.345kg\\r\\n'");
    EXPECT_EQ(screen->slot(1).readvalue, "+12.345kg");
    EXPECT_EQ(http.targets(),
              (QList<QByteArray>{"/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=58&XVALUE=+12.345kg",
                                 "/?type=SP_POST_ORVEL&ID=58&XVALUE=+12.345kg"}));
    EXPECT_NE(window.findChild<QWidget*>("slot1_connection_error"), nullptr);

    scale.set_fault(PtyInstrument::Fault::Silence);
    const int before = screen->polls_done();
    ASSERT_TRUE(polls(screen, before + 2));
    EXPECT_EQ(screen->slot(1).rowdata, "row data:b''");
    EXPECT_EQ(screen->slot(1).readvalue, "No Recive");
    // A silent instrument's text is uploaded too, with its space percent-encoded as %20.
    EXPECT_TRUE(http.targets().contains("/?type=SP_POST_ORVEL&ID=58&XVALUE=No%20Recive"));
    EXPECT_TRUE(log_today().isEmpty()) << "silence is no failure";
}

// Each failing case must pause at least failure_pause_ms while the screen is built, write a "2"
// entry naming port, baud rate and command, and read "0" with empty rowdata.
TEST_F(PollCycleTest, FailedPollsWriteEntryPauseAndReadZero) {
    const struct {
        const char* name;
        Slot slot;
        const char* entry_contains;
        bool rowdata_set;
    } cases[] = {
        {"absent_port", Slot{"/nonexistent/ttyORVEL", "9600", "1", "none", "X", "9"},
         "SerialPortError('cannot open", false},
        {"stop_bits_zero", Slot{"", "9600", "0", "none", "X", "9"}, "0 stop bits", false},
    };
    for (const auto& c : cases) {
        Slot slot = c.slot;
        // An empty port in the table means the live counter, so that the stop bits, not the
        // opening, make the poll fail.
        if (slot.comport.isEmpty())
            slot.comport = counter.port_name();
        // The fixed clock decides the day file read below, whatever the real date.
        ctx.clock = [] { return QDateTime(QDate(2030, 1, 2), QTime(0, 0, 1)); };
        QElapsedTimer clock;
        clock.start();
        face3* screen = show(slot, Slot{});
        // The first poll runs inside the constructor, so its pause falls within this measurement.
        EXPECT_GE(clock.elapsed(), ctx.timing.failure_pause_ms) << c.name;
        const QByteArray log = root.read("ORVEL_set/error_log/2030-01-02_error.log");
        const QByteArray eol = text_file::line_end();
        EXPECT_TRUE(
            log.startsWith("2 2024-03-05 14:07:09 " + slot.comport.toUtf8() + " 9600 X R" + eol))
            << c.name << ": " << log.toStdString();
        EXPECT_TRUE(log.contains(c.entry_contains)) << c.name << ": " << log.toStdString();
        // An entry ends with an empty line: two line ends in a row.
        EXPECT_TRUE(log.endsWith(eol + eol)) << c.name;
        EXPECT_EQ(screen->slot(0).readvalue, "0") << c.name;
        EXPECT_EQ(screen->slot(0).rowdata, "") << c.name;
        EXPECT_TRUE(http.request_lines.isEmpty()) << c.name << ": 0 equals the first reading";
        // Removing the file makes the next case's startsWith check see its own entry first.
        QFile::remove(root.path("ORVEL_set/error_log/2030-01-02_error.log"));
    }
}

// An undecodable reply: readvalue holds the raw text with CR LF escaped, the entry has prefix "2"
// and DecodeError, and the upload percent-encodes each backslash as %5C.
TEST_F(PollCycleTest, DecodingFailureIsLoggedAndItsTextUploaded) {
    counter.set_raw_reply([](const QByteArray&) { return QByteArray(":0183027A\r\n"); });
    face3* screen = show(counter_slot("57"), Slot{});
    EXPECT_EQ(screen->slot(0).readvalue, "0183027A\\r\\n");
    const QByteArray log = log_today();
    EXPECT_TRUE(log.startsWith("2 ")) << log.toStdString();
    EXPECT_TRUE(log.contains("DecodeError(")) << log.toStdString();
    EXPECT_EQ(http.targets().value(0),
              "/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE=0183027A%5Cr%5Cn");
}

// With the server stopped the primary upload fails and the secondary is not tried, so one entry
// without prefix is written; the reading is still shown.
TEST_F(PollCycleTest, UnreachableEndpointIsLoggedAndResentWhenBack) {
    const quint16 port = http.port();
    http.stop();
    face3* screen = show(counter_slot("57"), Slot{});
    const QByteArray log = log_today();
    const QByteArray eol = text_file::line_end();
    EXPECT_TRUE(log.startsWith("2024-03-05 14:07:09 " + counter.port_name().toUtf8() +
                               " 9600 :010300000001FB R" + eol))
        << log.toStdString();
    EXPECT_EQ(log.count(eol + eol), 1) << "one entry: no secondary request while the primary fails";
    EXPECT_EQ(screen->slot(0).readvalue, "100");

    // Restarting on the same port keeps ctx's endpoints valid; three polls leave room for a
    // resend, yet both endpoints get the reading exactly once.
    ASSERT_TRUE(http.restart(port));
    const int before = screen->polls_done();
    ASSERT_TRUE(polls(screen, before + 3));
    EXPECT_EQ(http.targets(),
              (QList<QByteArray>{"/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE=100",
                                 "/?type=SP_POST_ORVEL&ID=57&XVALUE=100"}))
        << "the same reading goes out once the endpoint is back, and only once";
}

// The secondary never answers, so it times out after http_timeout_ms and is logged; only the
// secondary is then owed, and the primary is not sent again.
TEST_F(PollCycleTest, SlowSecondaryTimesOutAndIsOwedOnly) {
    http.per_target = [](const QByteArray& target) {
        HttpRecorder::Script s;
        if (target.startsWith("/?"))
            s.mode = HttpRecorder::Mode::Never;
        return s;
    };
    face3* screen = show(counter_slot("57"), Slot{});
    EXPECT_TRUE(log_today().contains("no answer from 127.0.0.1")) << log_today().toStdString();
    http.per_target = nullptr;
    http.script.status = 500;  // an error status still completes the request
    const int before = screen->polls_done();
    ASSERT_TRUE(polls(screen, before + 2));
    // mid(2) skips the primary and the hung secondary of the first reading.
    EXPECT_EQ(http.targets().mid(2), QList<QByteArray>{"/?type=SP_POST_ORVEL&ID=57&XVALUE=100"});
    EXPECT_EQ(log_today().count("no answer"), 1);
}

// The body is 1048577 bytes, one more than the default http_max_body of 1 << 20.
TEST_F(PollCycleTest, AnOversizedAnswerIsStillDelivered) {
    // The service answered; only the rest of its body is left unread, so nothing is owed.
    http.script.body = QByteArray((1 << 20) + 1, 'x');
    face3* screen = show(counter_slot("57"), Slot{});
    ASSERT_TRUE(polls(screen, screen->polls_done() + 3));
    EXPECT_EQ(http.targets(),
              (QList<QByteArray>{"/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE=100",
                                 "/?type=SP_POST_ORVEL&ID=57&XVALUE=100"}));
    EXPECT_EQ(log_today(), "");
}

// The per-request bound of 5000 ms is above the 900 ms delay, but the whole-request bound of 300
// ms is below it, so only the total bound can end the request.
TEST_F(PollCycleTest, PeersCannotHoldThePollOrItsMemory) {
    const struct {
        const char* name;
        QByteArray body;
        int delay_ms;
        const char* entry;
    } cases[] = {
        {"slow_whole_answer", "OK", 900, "Operation timed out after"},
    };
    ctx.timing.http_timeout_ms = 5000;
    ctx.timing.http_total_ms = 300;
    for (const auto& c : cases) {
        http.script.body = c.body;
        http.script.delay_ms = c.delay_ms;
        QFile::remove(
            root.path("ORVEL_set/error_log/" + error_log_file_name(QDate::currentDate())));
        show(counter_slot("57"), Slot{});
        EXPECT_TRUE(log_today().contains(c.entry)) << c.name << ": " << log_today().toStdString();
    }
}

// A link to /dev/full makes each append to today's log fail for lack of space, while the scale
// slot keeps reading.
TEST_F(PollCycleTest, AFullDiskForTheLogDoesNotStopTheCycle) {
    if (!QFileInfo::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    // Every write to today's log fails as on a full disk.
    ASSERT_TRUE(QFile::link("/dev/full", root.path("ORVEL_set/error_log/" +
                                                   error_log_file_name(QDate::currentDate()))));
    Slot absent = counter_slot("57");
    absent.comport = "/nonexistent/ttyORVEL";
    QElapsedTimer clock;
    clock.start();
    face3* screen = show(absent, scale_slot("58"));
    ASSERT_TRUE(polls(screen, 12));
    // Each run still pauses after the failed slot: the cycle neither stops nor spins.
    EXPECT_GE(clock.elapsed(), 5 * ctx.timing.failure_pause_ms);
    EXPECT_EQ(screen->slot(1).readvalue, "+12.345kg");
    EXPECT_EQ(screen->slot(0).readvalue, "0");
}

// An interval of 0 runs polls back to back so that 110 are reached quickly.
TEST_F(PollCycleTest, PortResetAtTheHundredthRepeat) {
    ctx.timing.poll_interval_ms = 0;
    face3* screen = show(counter_slot("57"), Slot{});
    ASSERT_TRUE(polls(screen, 110, 30000));
    // Poll 1 sets pre; polls 2..101 count 1..100; the reset at 100 sets it back to 0.
    EXPECT_EQ(screen->slot(0).tracking.repeat_count, screen->polls_done() - 101);
    EXPECT_TRUE(log_today().isEmpty()) << log_today().toStdString();
}

// Instrument text that looks like markup must stay plain text in both labels.
TEST_F(PollCycleTest, OutsideDataIsPlainTextAndEndlessLinesEnd) {
    scale.set_raw_reply([](const QByteArray&) { return QByteArray("<b>1.5kg</b>\r\n"); });
    face3* screen = show(Slot{}, scale_slot("58"));
    QLabel* raw = label("slot2_rowdata");
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->textFormat(), Qt::PlainText);
    EXPECT_EQ(raw->text(), "row data:b'<b>1.5kg</b>\\r\\n'");
    EXPECT_EQ(label("slot2_readvalue")->textFormat(), Qt::PlainText);

    scale.set_raw_reply(nullptr);
    scale.set_fault(PtyInstrument::Fault::NoLineEnd);
    const int before = screen->polls_done();
    ASSERT_TRUE(polls(screen, before + 1));
    // Without a line end the read stops at max_line_bytes, 4096 by default.
    EXPECT_EQ(screen->slot(1).rowdata, "row data:b'" + QString(4096, 'A') + "'");
}

// Triggering the first menu action leaves the data screen; once the face3 is gone, no further
// command may reach the counter.
TEST_F(PollCycleTest, LeavingTheDataScreenStopsPolling) {
    face3* screen = show(counter_slot("57"), Slot{});
    ASSERT_TRUE(polls(screen, 3));
    window.menuBar()->actions()[0]->trigger();  // COM Port Setting
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChild<face3*>() == nullptr; }, 5000));
    const auto seen = counter.requests().size();
    // Nothing can show that no poll happens but time: fifteen of its intervals.
    QTest::qWait(15 * ctx.timing.poll_interval_ms);
    EXPECT_EQ(counter.requests().size(), seen);
    // Leaving the screen must not add a second menu bar.
    EXPECT_EQ(window.findChildren<QMenuBar*>().size(), 1);
}

// The defaults are checked against a screen built with them: its frame holds exactly one timer,
// single-shot at 500 ms and already active after construction.
TEST(PollTiming, ProgramsOwnValuesAreWiredIn) {
    const Timing t;
    EXPECT_EQ(t.poll_interval_ms, 500);
    EXPECT_EQ(t.read_gap_ms, 1000);
    EXPECT_EQ(t.failure_pause_ms, 3000);
    EXPECT_EQ(t.http_timeout_ms, 5000);
    EXPECT_EQ(t.http_total_ms, 30000);
    EXPECT_EQ(t.http_max_body, 1 << 20);
    EXPECT_EQ(t.max_line_bytes, 4096);
    EXPECT_EQ(t.resend_first_ms, 2000);
    EXPECT_EQ(t.resend_max_ms, 60000);
    EXPECT_EQ(t.inline_wait_ms, 30);

    TempRoot root;
    ASSERT_TRUE(prepare_local_files(root.root()).ok());
    MainWindow window;
    auto* screen = new face3(&window, root.context());
    auto timers = screen->frame()->findChildren<QTimer*>();
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers[0]->interval(), 500);
    EXPECT_TRUE(timers[0]->isSingleShot());
    EXPECT_TRUE(timers[0]->isActive());
    EXPECT_NE(window.findChild<QWidget*>("banner"), nullptr);
}

}  // namespace
