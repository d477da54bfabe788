// The real programs together: orvel-hub (offscreen, in a temporary home folder),
// instrument-sim and hub-service, talking over pseudo-terminals and loopback HTTP.
#include "acquisition/error_log.h"
#include "config/default_texts.h"
#include "config/ini_store.h"
#include "config/local_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <QHostInfo>

#include <gtest/gtest.h>

namespace {

// A child process whose standard output is read line by line.
class Child {
  public:
    // An empty environment leaves the child with this process's own; the process starts inside the
    // constructor, so started() only waits for it.
    Child(const QString& program, const QStringList& args, const QProcessEnvironment& env = {}) {
        if (!env.isEmpty())
            process_.setProcessEnvironment(env);
        process_.setProgram(program);
        process_.setArguments(args);
        // Output arrives in arbitrary chunks: bytes collect in buffer_ and each complete LF-ended
        // line moves to lines_, while a trailing partial line waits in buffer_ for the rest of it.
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            buffer_ += process_.readAllStandardOutput();
            qsizetype lf;
            while ((lf = buffer_.indexOf('\n')) >= 0) {
                lines_.append(QString::fromUtf8(buffer_.left(lf)));
                buffer_.remove(0, lf + 1);
            }
        });
        process_.start();
    }
    // A child still running at the end of a test is killed and waited on for up to three seconds,
    // so it cannot outlive the test and hold its ports or files.
    ~Child() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    bool started() { return process_.waitForStarted(5000); }
    // Commands go to the child's standard input, one per line.
    void say(const QByteArray& command) { process_.write(command + '\n'); }
    // Waits for a line that starts with `prefix`, seen after index `from`.
    QString wait_line(const QString& prefix, int ms = 10000, qsizetype from = 0) {
        // qWaitFor keeps processing events, which is what lets the readyRead handler add lines
        // during the wait; the first matching line at or after `from` wins, and a timeout gives an
        // empty string.
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                for (qsizetype i = from; i < lines_.size(); ++i) {
                    if (lines_[i].startsWith(prefix)) {
                        found = lines_[i];
                        return true;
                    }
                }
                return false;
            },
            ms);
        return found;
    }
    qsizetype line_count() const { return lines_.size(); }
    QProcess& process() { return process_; }

  private:
    QProcess process_;
    QByteArray buffer_;
    QStringList lines_;
};

// The reply is deleted with this scope; after a five-second timeout the result is empty, otherwise
// whatever body arrived is returned.
QByteArray http_get(const QString& url) {
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(url))));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 5000))
        return {};
    return reply->readAll();
}

QProcessEnvironment program_env(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Pointing HOME at a temporary folder puts the hub's ORVEL_Hub tree there, away from the real
    // home.
    env.insert("HOME", home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

TEST(EndToEnd, FirstStartWritesTreeImagesAndConfig) {
    QTemporaryDir home;
    Child hub(ORVEL_HUB_BIN, {}, program_env(home.path()));
    ASSERT_TRUE(hub.started());
    const QString root = home.path() + "/ORVEL_Hub/";
    // Written atomically, so a config.ini that exists is whole; the pictures come before it.
    auto tree_written = [&] {
        if (!QFileInfo::exists(root + "ORVEL_set/config.ini"))
            return false;
        // Every carried image must be present and non-empty; a missing file reports size 0, so it
        // also keeps the wait going.
        for (const CarriedImage& image : carried_images()) {
            if (QFileInfo(root + image.path).size() <= 0)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(tree_written, 10000));
    EXPECT_EQ(hub.process().state(), QProcess::Running);
    EXPECT_TRUE(QFileInfo(root + "ORVEL_set/error_log").isDir());
    QFile config(root + "ORVEL_set/config.ini");
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    // Byte for byte the first-start default text, so no setting was added or reformatted.
    EXPECT_EQ(config.readAll(), default_config_text(DefaultText::FirstStart));
}

TEST(EndToEnd, UnreadableEndpointsFileStopsStartWithAReason) {
    QTemporaryDir home;
    // Only endpoints.ini is written, with a line the loader refuses; the hub must stop before it
    // writes config.ini.
    QDir().mkpath(home.path() + "/ORVEL_Hub/ORVEL_set");
    QFile f(home.path() + "/ORVEL_Hub/ORVEL_set/endpoints.ini");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("rest_server = nowhere\n");
    f.close();
    QProcess hub;
    hub.setProcessEnvironment(program_env(home.path()));
    hub.start(ORVEL_HUB_BIN, {});
    ASSERT_TRUE(hub.waitForStarted());
    // The reason goes to standard error before the message box waits for its click.
    QByteArray err;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Standard error is read in pieces, so the wait goes on until a newline follows
            // "start-up failed" and the whole reason line is in err.
            err += hub.readAllStandardError();
            const qsizetype at = err.indexOf("start-up failed");
            return at >= 0 && err.indexOf('\n', at) >= 0;
        },
        5000));
    EXPECT_TRUE(err.contains("start-up failed")) << err.toStdString();
    EXPECT_TRUE(err.contains("endpoints.ini, line 1")) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/ORVEL_Hub/ORVEL_set/config.ini"));
    // The hub stays up behind its message box, so it is killed here.
    hub.kill();
    hub.waitForFinished();
}

// The service's console is read by people and by scripts: a host name is resolved before it
// listens, and a decoded value cannot start a line of its own or reach the terminal raw.
TEST(EndToEnd, ServiceListensWhereItSaysAndPrintsOneLinePerUpload) {
    if (QHostInfo::fromName("localhost").addresses().isEmpty()) {
        GTEST_SKIP() << "this machine does not resolve \"localhost\" (no /etc/hosts)";
    }
    QTemporaryDir work;
    Child service(HUB_SERVICE_BIN,
                  {"--address", "localhost", "--port", "0", "--db", work.path() + "/hub.sqlite"});
    const QString listening = service.wait_line("listening ");
    ASSERT_TRUE(listening.startsWith("listening 127.0.0.1:")) << listening.toStdString();
    const QString base = "http://" + listening.section(' ', 1);
    // %0A is a line feed and %1B[2J an escape sequence: the XVALUE tries to add a forged "upload
    // ... ID=999" line and a screen clear.
    http_get(base +
             "/orvel/Orvel.aspx?type=a&ID=5&XVALUE=1%0Aupload%20primary%20200%20ID=999"
             "%20XVALUE=6%1B%5B2J");
    const QString line = service.wait_line("upload ");
    // The service prints them escaped as \x0a and \x1b, so the whole request stays on one upload
    // line.
    EXPECT_EQ(line,
              "upload primary 200 ID=5 XVALUE=1\\x0aupload primary 200 ID=999 "
              "XVALUE=6\\x1b[2J");
    // A request to the root path is printed as a secondary upload; once it shows, all the service
    // printed for the first request has been read.
    http_get(base + "/?type=a&ID=5&XVALUE=end");
    const QString last = service.wait_line("upload secondary");
    EXPECT_FALSE(last.isEmpty());
    // With a zero timeout only lines already read are searched, confirming that no line began with
    // the forged text.
    EXPECT_EQ(service.wait_line("upload primary 200 ID=999", 0), QString());
}

// Stopped by a signal, as a terminal's Ctrl-C or a service manager stops it, the simulator
// still removes the links it made.
TEST(EndToEnd, SimulatorRemovesItsLinksWhenStopped) {
    // Both signals are tried, each with a fresh folder and a fresh simulator.
    for (const char* signal : {"-TERM", "-INT"}) {
        SCOPED_TRACE(signal);
        QTemporaryDir work;
        const QString counter = work.path() + "/counter", scale = work.path() + "/scale";
        Child sim(INSTRUMENT_SIM_BIN, {"--counter", counter, "--scale", scale});
        // The test waits for a line starting with "scale" before checking that both links exist.
        ASSERT_FALSE(sim.wait_line("scale").isEmpty());
        ASSERT_TRUE(QFileInfo(counter).isSymLink() && QFileInfo(scale).isSymLink());
        // The signal is sent through the kill command with this child's process id.
        QProcess::execute("kill", {signal, QString::number(sim.process().processId())});
        ASSERT_TRUE(sim.process().waitForFinished(5000));
        // NormalExit means the simulator ended by itself after handling the signal, not by being
        // killed by it.
        EXPECT_EQ(sim.process().exitStatus(), QProcess::NormalExit);
        EXPECT_FALSE(QFileInfo(counter).isSymLink());
        EXPECT_FALSE(QFileInfo(scale).isSymLink());
    }
}

class EndToEndDemo : public ::testing::Test {
  protected:
    // Order matters: the service first, so its port is known; the simulator next, so its links
    // exist; then the codes, files and endpoints; the hub last, so it reads a complete
    // configuration when it starts.
    void SetUp() override {
        service = std::make_unique<Child>(
            HUB_SERVICE_BIN,
            QStringList{"--port", "0", "--db", work.path() + "/hub.sqlite", "--late-ms", "7000"});
        // The first line names the port it bound: "listening 127.0.0.1:PORT".
        const QString listening = service->wait_line("listening ");
        ASSERT_TRUE(listening.startsWith("listening 127.0.0.1:")) << listening.toStdString();
        port = quint16(listening.section(':', -1).toUInt());
        ASSERT_NE(port, 0);
        sim = std::make_unique<Child>(INSTRUMENT_SIM_BIN,
                                      QStringList{"--counter", work.path() + "/counter", "--scale",
                                                  work.path() + "/scale", "--grow", "0"});
        ASSERT_FALSE(sim->wait_line("scale").isEmpty());

        const QString base = QString(
                                 "http://127.0.0.1:%1/datasnap/rest/TQxDataModule/spjson/"
                                 "SP_reg_ORVEL?MAC_NO=00:11:22:33:44:55")
                                 .arg(port);
        // The registration code is the reply text after its first ':' up to the next '}'; each
        // request adds a different port piece to the MAC, so the two devices get different codes.
        code1 = QString::fromUtf8(http_get(base + "COUNTER")).section(':', 1).section('}', 0, 0);
        code2 = QString::fromUtf8(http_get(base + "SCALE")).section(':', 1).section('}', 0, 0);
        ASSERT_FALSE(code1.isEmpty());
        ASSERT_NE(code1, code2);

        root = home.path() + "/ORVEL_Hub/";
        // prepare_local_files lays out the tree and the default config.ini, which is then loaded,
        // changed and saved back.
        ASSERT_TRUE(prepare_local_files(root).ok());
        IniStore endpoints;
        endpoints.ensure_section("endpoints");
        // rest_server2, with its /orvel/Orvel.aspx path, appears in the service output as
        // "primary" and rest_server3, the root path, as "secondary", as the service test above
        // shows.
        endpoints.set("endpoints", "rest_server2",
                      QString("127.0.0.1:%1/orvel/Orvel.aspx").arg(port));
        endpoints.set("endpoints", "rest_server3", QString("127.0.0.1:%1").arg(port));
        ASSERT_TRUE(endpoints.save(root + "ORVEL_set/endpoints.ini").ok());
        auto config = IniStore::load(root + "ORVEL_set/config.ini");
        config->set("DEVICE1", "comport", work.path() + "/counter");
        config->set("DEVICE1", "regcode", code1);
        config->set("DEVICE2", "comport", work.path() + "/scale");
        config->set("DEVICE2", "regcode", code2);
        ASSERT_TRUE(config->save(root + "ORVEL_set/config.ini").ok());

        hub = std::make_unique<Child>(ORVEL_HUB_BIN, QStringList{}, program_env(home.path()));
        ASSERT_TRUE(hub->started());
    }
    // An empty array while today's error log does not exist yet.
    QByteArray log_today() {
        QFile f(root + "ORVEL_set/error_log/" + error_log_file_name(QDate::currentDate()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The service's line for one upload: upload("primary", "57", "100") gives "upload primary 200
    // ID=57 XVALUE=100".
    QString upload(const char* endpoint, const QString& code, const QString& value) {
        return QString("upload %1 200 ID=%2 XVALUE=%3").arg(endpoint, code, value);
    }

    QTemporaryDir work;
    QTemporaryDir home;
    QString root;
    quint16 port = 0;
    QString code1, code2;
    std::unique_ptr<Child> service, sim, hub;
};

TEST_F(EndToEndDemo, ReadingsFaultsAndOutages) {
    // Both readings reach both endpoints.
    for (const QString& line :
         {upload("primary", code1, "100"), upload("secondary", code1, "100"),
          upload("primary", code2, "+12.345kg"), upload("secondary", code2, "+12.345kg")}) {
        EXPECT_FALSE(service->wait_line(line, 10000).isEmpty()) << line.toStdString();
    }

    // A silent scale reads "No Recive".
    sim->say("fault scale silence");
    // "No Recive" is the exact text the hub sends for a scale that stays silent.
    EXPECT_FALSE(service->wait_line(upload("primary", code2, "No Recive")).isEmpty());

    // The counter's port disappears: "2 " entries and the reading 0.
    sim->say("vanish counter");
    EXPECT_FALSE(service->wait_line(upload("primary", code1, "0"), 15000).isEmpty());
    EXPECT_TRUE(log_today().startsWith("2 ")) << log_today().toStdString();

    // The service goes away while the scale changes, and comes back: the change is logged as
    // failed uploads and arrives once the service is back.
    const qsizetype mark = service->line_count();
    // The service is told to refuse connections while the scale changes to 20.
    service->say("fail refuse");
    sim->say("fault scale none");
    sim->say("weight 20");
    EXPECT_TRUE(QTest::qWaitFor([&] { return log_today().contains("Connection refused"); }, 15000))
        << log_today().toStdString();
    // Entries without prefix: the start time opens the line, the description follows.
    static const QRegularExpression plain(
        "(^|\n)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [^\n]*\n[^\n]*Connection refused");
    EXPECT_TRUE(plain.match(QString::fromUtf8(log_today())).hasMatch())
        << log_today().toStdString();
    service->say("fail none");
    // After "fail none" the weight owed during the outage must reach both endpoints.
    EXPECT_FALSE(service->wait_line(upload("primary", code2, "+20.0kg"), 15000, mark).isEmpty());
    EXPECT_FALSE(service->wait_line(upload("secondary", code2, "+20.0kg"), 15000, mark).isEmpty());
    // The outage and the faults must not have ended the hub.
    EXPECT_EQ(hub->process().state(), QProcess::Running);
}

}  // namespace
