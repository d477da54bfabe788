// orvel-hubd as a user runs it: a separate process with no display, against pty instruments
// and a loopback service in this test.
#include "acquisition/error_log.h"
#include "fixtures/http_recorder.h"
#include "pty_instrument.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Writes one device's section in the INI form the daemon reads, with fixed serial settings; an
// empty command is written as "command = " with no value, and the blank line after units ends the
// section.
QByteArray section(const char* name, const QString& port, const char* command, const char* code) {
    return QByteArray("[") + name + "]\ncomport = " + port.toUtf8() +
           "\nbaudrate = 9600\ndatabit = 8\nstopbits = 1\nparity = none\nzero_command = R\n"
           "command = " +
           command + "\nequipement_model = M\nregcode = " + code + "\nunits = U\n\n";
}

class Headless : public ::testing::Test {
  protected:
    // The config is written only after both instruments start, using their port names;
    // rest_server2 adds the /orvel/Orvel.aspx path to the recorder's address, rest_server3 uses
    // the bare address.
    void SetUp() override {
        root = dir.path() + "/root/";
        QDir().mkpath(root + "ORVEL_set");
        ASSERT_TRUE(counter.start());
        ASSERT_TRUE(scale.start());
        write(
            "ORVEL_set/endpoints.ini",
            "[endpoints]\nrest_server = 127.0.0.1\nrest_server2 = " + service.authority().toUtf8() +
                "/orvel/Orvel.aspx\nrest_server3 = " + service.authority().toUtf8() + "\n");
        write("ORVEL_set/config.ini",
              section("DEVICE1", counter.port_name(), ":010300000001FB", "57") +
                  section("DEVICE2", scale.port_name(), "", "58"));
    }
    void TearDown() override {
        // A daemon still running is killed so it cannot go on polling the test's ptys after the
        // folders go.
        if (daemon.state() != QProcess::NotRunning) {
            daemon.kill();
            daemon.waitForFinished(3000);
        }
    }
    void write(const QString& relative, const QByteArray& bytes) {
        QFile f(root + relative);
        // A failed open aborts only this helper, not the calling test.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray log_today() {
        QFile f(root + "ORVEL_set/error_log/" + error_log_file_name(QDate::currentDate()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Without a display and without a Qt platform: the daemon must need neither.
    QProcessEnvironment bare_environment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        return env;
    }
    void start() {
        daemon.setProcessEnvironment(bare_environment());
        daemon.setProcessChannelMode(QProcess::SeparateChannels);
        // Standard error is the journal; it is gathered only while an event loop runs, as inside
        // qWaitFor, so checks on journal come after a wait.
        QObject::connect(&daemon, &QProcess::readyReadStandardError,
                         [this] { journal += daemon.readAllStandardError(); });
        daemon.start(ORVEL_HUBD_BIN, {"--root", root});
        ASSERT_TRUE(daemon.waitForStarted(5000));
    }
    bool journal_has(const QByteArray& text, int ms = 10000) {
        return QTest::qWaitFor([&] { return journal.contains(text); }, ms);
    }
    bool uploaded(const QByteArray& target, int ms = 10000) {
        // True once the recorder has seen a request with exactly this target.
        return QTest::qWaitFor([&] { return service.targets().contains(target); }, ms);
    }
    QString status() {
        QProcess query;
        query.setProcessEnvironment(bare_environment());
        // A second orvel-hubd with --status against the same root; both of its outputs are
        // returned and its exit code is kept in status_exit.
        query.start(ORVEL_HUBD_BIN, {"--root", root, "--status"});
        query.waitForFinished(5000);
        status_exit = query.exitCode();
        return QString::fromUtf8(query.readAllStandardOutput() + query.readAllStandardError());
    }

    QTemporaryDir dir;
    QString root;
    HttpRecorder service;
    // A link, so the counter keeps its name when it comes back after vanishing.
    PtyInstrument counter{PtyInstrument::Kind::Counter, dir.path() + "/counter"};
    // No link path: the config uses the name this pty gets when it starts.
    PtyInstrument scale{PtyInstrument::Kind::Scale};
    QProcess daemon;
    QByteArray journal;
    int status_exit = -1;
};

TEST_F(Headless, PollsAndUploadsWithoutAScreenAndTellsItsState) {
    start();
    ASSERT_TRUE(uploaded("/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE=100"))
        << journal.data();
    ASSERT_TRUE(uploaded("/?type=SP_POST_ORVEL&ID=58&XVALUE=+12.345kg")) << journal.data();
    EXPECT_TRUE(
        journal.contains("DEVICE1: polling " + counter.port_name().toUtf8() + " as code 57"));

    // Reads the daemon's memory map from /proc, so this check needs Linux; no Qt GUI or Widgets
    // library may be mapped.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(daemon.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_FALSE(mapped.contains("libQt6Gui")) << "a GUI library is loaded";
    EXPECT_FALSE(mapped.contains("libQt6Widgets"));

    const QString state = status();
    EXPECT_EQ(status_exit, 0);
    EXPECT_TRUE(state.contains("DEVICE1: port " + counter.port_name() + ", code 57"))
        << state.toStdString();
    EXPECT_TRUE(state.contains("last reading: 100 at ")) << state.toStdString();
    EXPECT_TRUE(state.contains("owed: nothing")) << state.toStdString();
    // Steady readings: a journal line per event, never one per poll.
    const qsizetype lines = journal.count('\n');
    QTest::qWait(1500);
    EXPECT_EQ(journal.count('\n'), lines) << journal.data();
}

TEST_F(Headless, AVanishedPortIsOneJournalLineAndItsEntriesAndComesBack) {
    start();
    ASSERT_TRUE(uploaded("/?type=SP_POST_ORVEL&ID=57&XVALUE=100"));
    counter.vanish();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log_today().count("\n2 ") + log_today().startsWith("2 ") >= 2; }, 20000))
        << log_today().data() << journal.data();
    EXPECT_TRUE(log_today().contains("SerialPortError(")) << log_today().data();
    // However many entries the log gets, the journal tells of the failure once.
    EXPECT_EQ(journal.count("DEVICE1: poll failed: "), 1) << journal.data();
    // The counter comes back under the same link, so the daemon can reopen the port its config
    // names.
    ASSERT_TRUE(counter.start());
    EXPECT_TRUE(journal_has("DEVICE1: polls again", 20000)) << journal.data();
}

TEST_F(Headless, SigtermDuringARunEndsAfterItWithAWholeLog) {
    // DEVICE1's port is gone: its poll writes a "2 " entry, then pauses three seconds; DEVICE2's
    // first reading goes out only after that pause, so it shows the run was finished.
    write("ORVEL_set/config.ini",
          section("DEVICE1", dir.path() + "/nothing-here", ":010300000001FB", "57") +
              section("DEVICE2", scale.port_name(), "", "58"));
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log_today().startsWith("2 "); }, 10000));
    QElapsedTimer since_term;
    since_term.start();
    ::kill(pid_t(daemon.processId()), SIGTERM);
    // Waiting with the event loop running: the service in this process answers meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.state() == QProcess::NotRunning; }, 15000));
    // Ending at least two seconds after SIGTERM shows the daemon sat out the three-second pause
    // instead of breaking it off.
    EXPECT_GE(since_term.elapsed(), 2000) << "it ended inside the pause";
    EXPECT_EQ(daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(daemon.exitCode(), 0);
    EXPECT_TRUE(service.targets().contains("/?type=SP_POST_ORVEL&ID=58&XVALUE=+12.345kg"))
        << "the run under way was not finished";
    EXPECT_TRUE(journal.endsWith("orvel-hubd: stopped\n")) << journal.data();
    const QByteArray log = log_today();
    EXPECT_EQ(log.count("SerialPortError("), 1) << log.data();
    // A log ending in a blank line shows the last entry was written whole.
    EXPECT_TRUE(log.endsWith("\n\n")) << log.data();
    // The comma runs status() first, then compares its exit code; once stopped, --status must
    // fail.
    EXPECT_NE((status(), status_exit), 0);
}

TEST_F(Headless, SighupPollsTheNewConfiguration) {
    start();
    ASSERT_TRUE(uploaded("/?type=SP_POST_ORVEL&ID=57&XVALUE=100"));
    PtyInstrument other(PtyInstrument::Kind::Counter);
    // The new counter answers 777, so an upload with that value can only come from the reread
    // config.
    other.set_register(777, 0);
    ASSERT_TRUE(other.start());
    write("ORVEL_set/config.ini", section("DEVICE1", other.port_name(), ":010300000001FB", "77"));
    ::kill(pid_t(daemon.processId()), SIGHUP);
    EXPECT_TRUE(uploaded("/?type=SP_POST_ORVEL&ID=77&XVALUE=777")) << journal.data();
    EXPECT_TRUE(journal.contains("configuration and endpoints read again"));

    // The endpoints too: uploads move to the new service.
    HttpRecorder moved;
    write("ORVEL_set/endpoints.ini",
          "[endpoints]\nrest_server2 = " + moved.authority().toUtf8() +
              "/orvel/Orvel.aspx\nrest_server3 = " + moved.authority().toUtf8() + "\n");
    // The code changes to 78 as well, so the first upload with it shows the new endpoints are in
    // use.
    write("ORVEL_set/config.ini", section("DEVICE1", other.port_name(), ":010300000001FB", "78"));
    ::kill(pid_t(daemon.processId()), SIGHUP);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return moved.targets().contains("/?type=SP_POST_ORVEL&ID=78&XVALUE=777"); }, 10000))
        << journal.data();
}

TEST_F(Headless, OneDaemonPerRootFolder) {
    start();
    ASSERT_TRUE(journal_has("DEVICE2: polling"));
    // Another runtime folder, as a shell beside the system service has: the root still decides.
    QTemporaryDir runtime;
    QProcessEnvironment env = bare_environment();
    // A different XDG_RUNTIME_DIR must not let a second daemon take the same root; it exits with
    // 1.
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(ORVEL_HUBD_BIN, {"--root", root});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains("another orvel-hubd already serves"));
}

TEST_F(Headless, AnOutageIsOneJournalLineWhileReadingsChange) {
    counter.set_register(100, 1);  // a new reading at every poll
    // The port is kept so the recorder can come back at the same address the endpoints name.
    const quint16 port = service.port();
    service.stop();
    start();
    // Four refused entries mean the outage has lasted through several uploads while the counter's
    // reading kept changing.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return log_today().count("Connection refused") >= 4; }, 20000))
        << log_today().data();
    // Still, the journal tells of the whole outage in one line.
    EXPECT_EQ(journal.count("DEVICE1: upload failed"), 1) << journal.data();
    ASSERT_TRUE(service.restart(port));
    EXPECT_TRUE(journal_has("DEVICE1: uploads go through again")) << journal.data();
}

TEST_F(Headless, AnUnreadableConfigurationStopsTheStart) {
    // "fast" is not a usable baud rate, so the daemon must stop at start with a reason naming
    // config.ini, and --status then reports it as not running with exit code 1.
    write("ORVEL_set/config.ini", "[DEVICE1]\ncomport = COM3\nbaudrate = fast\n");
    start();
    ASSERT_TRUE(daemon.waitForFinished(10000));
    EXPECT_NE(daemon.exitCode(), 0);
    EXPECT_TRUE(journal.contains("cannot start: ")) << journal.data();
    EXPECT_TRUE(journal.contains("config.ini")) << journal.data();
    EXPECT_TRUE(status().contains("not running"));
    EXPECT_EQ(status_exit, 1);
}

}  // namespace
