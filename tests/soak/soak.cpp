// Soak of the real program under injected faults:
//   soak [--seconds N]   (default 120)
// orvel-hub runs as its own process; the simulated instruments and the hub service run in here,
// so every answer sent and every upload received is known. Faults come on a fixed schedule of
// ten-second phases. At the end the invariants are checked and the figures printed.
#include "acquisition/display_form.h"
#include "acquisition/error_log.h"
#include "acquisition/reply_decoder.h"
#include "config/local_files.h"
#include "config/ini_store.h"
#include "hub_service.h"
#include "pty_instrument.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace {

using Fault = PtyInstrument::Fault;
using Failure = HubService::Failure;

struct Answer {
    qint64 at_ms;
    QByteArray bytes;
    Fault fault;
    Failure service;
};

struct Episode {
    QString what;
    QString signature;  // what a log entry of this episode holds
    qint64 log_offset;
    bool found = false;
};

long proc_value(qint64 pid, const char* key) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(strlen(key))).trimmed().split(' ')[0].toLong();
    }
    return -1;
}
long proc_fds(qint64 pid) {
    return long(
        QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System).size());
}

// The readings the program can make of what an instrument sent.
QString reading_of(const QByteArray& bytes, const QString& command) {
    QByteArray line = bytes;
    const qsizetype lf = line.indexOf('\n');
    line = lf >= 0 ? line.left(lf + 1) : line.left(4096);
    return decode_reply(display_form(line), command, Reading::number(-1)).reading.text_form();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int seconds = 120;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--seconds")
            seconds = std::atoi(argv[i + 1]);
    }
    QTemporaryDir work;
    const QString root = work.path() + "/home/ORVEL_Hub/";
    auto setup_failed = [](const QString& what) {
        std::fprintf(stderr, "soak: cannot set up: %s\n", qPrintable(what));
        return 2;
    };
    QDir().mkpath(work.path() + "/home");
    if (Status s = prepare_local_files(root); !s)
        return setup_failed(s.error());

    HubService service(work.path() + "/hub.sqlite");
    if (!service.open_database())
        return setup_failed(service.database_error());
    if (!service.start(QHostAddress::LocalHost, 0))
        return setup_failed("the service cannot listen");
    service.set_late_ms(6000);
    Failure service_mode = Failure::None;
    std::map<QString, std::set<QString>> received[2];  // code -> values, per endpoint
    std::vector<std::pair<QString, QString>> uploads;  // code, value
    service.on_upload = [&](const HubService::Upload& u) {
        // What was answered at once or late; a 500 or no answer at all is not a delivery.
        if (u.answer != "200" && u.answer != "late")
            return;
        received[u.endpoint == "primary" ? 0 : 1][u.id].insert(u.value);
        uploads.emplace_back(u.id, u.value);
    };

    PtyInstrument counter(PtyInstrument::Kind::Counter, work.path() + "/counter");
    PtyInstrument scale(PtyInstrument::Kind::Scale, work.path() + "/scale");
    counter.set_register(1000);
    scale.set_weight(10.0);
    if (!counter.start())
        return setup_failed(counter.error());
    if (!scale.start())
        return setup_failed(scale.error());
    const QString codes[2] = {"501", "502"};
    const QString commands[2] = {":010300000001FB", ""};
    PtyInstrument* instruments[2] = {&counter, &scale};

    QElapsedTimer clock;
    clock.start();
    std::vector<Answer> answers[2];
    for (int i = 0; i < 2; ++i) {
        QObject::connect(instruments[i], &PtyInstrument::answered,
                         [&, i](const QByteArray&, const QByteArray& bytes) {
                             answers[i].push_back(
                                 {clock.elapsed(), bytes, instruments[i]->fault(), service_mode});
                         });
    }

    auto store = IniStore::load(root + "ORVEL_set/config.ini");
    store->set("DEVICE1", "comport", counter.port_name());
    store->set("DEVICE1", "regcode", codes[0]);
    store->set("DEVICE2", "comport", scale.port_name());
    store->set("DEVICE2", "regcode", codes[1]);
    store->save(root + "ORVEL_set/config.ini");
    IniStore endpoints;
    endpoints.ensure_section("endpoints");
    const QString authority = QStringLiteral("127.0.0.1:%1").arg(service.port());
    endpoints.set("endpoints", "rest_server2", authority + "/orvel/Orvel.aspx");
    endpoints.set("endpoints", "rest_server3", authority);
    endpoints.save(root + "ORVEL_set/endpoints.ini");

    QProcess hub;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", work.path() + "/home");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    hub.setProcessEnvironment(env);
    hub.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    hub.start(ORVEL_HUB_BIN, {});
    if (!hub.waitForStarted())
        return setup_failed(hub.errorString());

    const QString log_path =
        root + "ORVEL_set/error_log/" + error_log_file_name(QDate::currentDate());
    auto log_size = [&] { return QFileInfo(log_path).size(); };
    std::vector<Episode> episodes;
    auto expect_entry = [&](const QString& what, const QString& signature) {
        episodes.push_back({what, signature, log_size()});
    };
    int faults = 0;
    quint16 next_register = 2000;
    double next_weight = 20.0;
    auto change_values = [&] {
        counter.set_register(next_register++);
        scale.set_weight(next_weight += 0.125);
    };
    auto set_service = [&](Failure f) {
        service_mode = f;
        service.set_failure(f);
    };
    const QString nowtime_prefix = "\n";  // entries without prefix start right after a blank line
    const QString cport = counter.port_name();
    const QString sport = scale.port_name();

    // The lowest figures over two seconds: a poll holds a port or a socket open for a moment.
    auto sample = [&](long& rss, long& fds) {
        rss = fds = -1;
        for (int i = 0; i < 20; ++i) {
            const long r = proc_value(hub.processId(), "VmRSS:");
            const long f = proc_fds(hub.processId());
            rss = rss < 0 ? r : std::min(rss, r);
            fds = fds < 0 ? f : std::min(fds, f);
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 100)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    };

    // One phase every ten seconds; within a phase, steps at whole seconds.
    const int phases = std::max(1, seconds / 10);
    long rss_start = -1, fds_start = -1;
    int step = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const int phase = step / 10;
        const int second = step % 10;
        ++step;
        if (phase == 1 && second == 0) {
            sample(rss_start, fds_start);
        }
        if (phase >= phases) {
            ticker.stop();
            app.quit();
            return;
        }
        // The last phase and the first are calm, so what was owed can arrive.
        const int kind = (phase == 0 || phase == phases - 1) ? 0 : 1 + (phase - 1) % 9;
        // No change while the service answers 500: that answer counts as delivered.
        if ((second == 0 || second == 5) && kind != 7)
            change_values();
        switch (kind) {
            case 1:  // garbage from the counter
                if (second == 0) {
                    counter.set_fault(Fault::Garbage);
                    ++faults;
                    expect_entry("counter garbage", "2 .* " + cport + " .*\nDecodeError");
                }
                if (second == 8)
                    counter.set_fault(Fault::None);
                break;
            case 2:  // a silent scale: no entry, "No Recive"
                if (second == 0) {
                    scale.set_fault(Fault::Silence);
                    ++faults;
                }
                if (second == 8)
                    scale.set_fault(Fault::None);
                break;
            case 3:  // a cut counter line and a scale line with STX
                if (second == 0) {
                    counter.set_fault(Fault::CutLine);
                    scale.set_fault(Fault::Stx);
                    faults += 2;
                    expect_entry("counter cut line", "2 .* " + cport + " .*\nDecodeError");
                    expect_entry("scale STX", "2 .* " + sport + " .*\nDecodeError");
                }
                if (second == 8) {
                    counter.set_fault(Fault::None);
                    scale.set_fault(Fault::None);
                }
                break;
            case 4:  // endless bytes without LF, and an apostrophe
                if (second == 0) {
                    counter.set_fault(Fault::NoLineEnd);
                    scale.set_fault(Fault::Apostrophe);
                    faults += 2;
                }
                if (second == 8) {
                    counter.set_fault(Fault::None);
                    scale.set_fault(Fault::None);
                }
                break;
            case 5:  // the counter's port vanishes and comes back
                if (second == 0) {
                    counter.vanish();
                    ++faults;
                    expect_entry("counter vanished", "2 .* " + cport + " .*\nSerialPortError");
                }
                if (second == 6)
                    counter.start();
                break;
            case 6:  // the service refuses connections
                if (second == 0) {
                    set_service(Failure::Refuse);
                    ++faults;
                    expect_entry("service refused", "\n\\d{4}-[^\n]*\n[^\n]+\n");
                }
                if (second == 3)
                    set_service(Failure::None);
                break;
            case 7:  // the service answers 500 (values stay, as that counts as delivered)
                if (second == 0) {
                    set_service(Failure::Error500);
                    ++faults;
                }
                if (second == 3)
                    set_service(Failure::None);
                break;
            case 8:  // the service answers late
                if (second == 0) {
                    set_service(Failure::Late);
                    ++faults;
                    expect_entry("service late", "\n\\d{4}-[^\n]*\nno answer");
                }
                if (second == 6)
                    set_service(Failure::None);
                break;
            case 9:  // the service never answers
                if (second == 0) {
                    set_service(Failure::Never);
                    ++faults;
                    expect_entry("service silent", "\n\\d{4}-[^\n]*\nno answer");
                }
                if (second == 6)
                    set_service(Failure::None);
                break;
        }
    });
    ticker.start(1000);
    app.exec();

    long rss_end = -1, fds_end = -1;
    sample(rss_end, fds_end);
    QFile log_file(log_path);
    log_file.open(QIODevice::ReadOnly);
    const QString log = QString::fromUtf8(log_file.readAll());
    const int entries = int(log.count("\n\n"));

    int passed = 0, failed = 0;
    auto check = [&](bool ok, const QString& what) {
        (ok ? passed : failed)++;
        if (!ok)
            std::printf("FAILED: %s\n", qPrintable(what));
    };
    // Still polling: both instruments answered in the last five seconds.
    for (int i = 0; i < 2; ++i) {
        check(!answers[i].empty() && answers[i].back().at_ms > clock.elapsed() - 5000,
              QString("slot %1 is still polled").arg(i + 1));
    }
    // Nothing lost: a value held for two polls while the service was up reached both endpoints.
    int must_arrive = 0;
    for (int i = 0; i < 2; ++i) {
        std::set<QString> checked;
        const auto& a = answers[i];
        for (size_t k = 1; k < a.size(); ++k) {
            const bool clean = a[k].fault == Fault::None && a[k - 1].fault == Fault::None;
            const bool up = a[k].service == Failure::None && a[k - 1].service == Failure::None;
            if (!clean || !up || a[k].bytes != a[k - 1].bytes)
                continue;
            const QString value = reading_of(a[k].bytes, commands[i]);
            if (!checked.insert(value).second)
                continue;
            ++must_arrive;
            for (int e = 0; e < 2; ++e) {
                check(received[e][codes[i]].count(value) == 1,
                      QString("slot %1 value %2 reached endpoint %3")
                          .arg(i + 1)
                          .arg(value)
                          .arg(e + 1));
            }
        }
    }
    // Nothing invented: every upload is a reading of something the instrument sent.
    std::set<QString> possible[2];
    for (int i = 0; i < 2; ++i) {
        possible[i] = {"0", "No Recive", ""};
        for (const Answer& a : answers[i])
            possible[i].insert(reading_of(a.bytes, commands[i]));
    }
    int invented = 0;
    for (const auto& [id, value] : uploads) {
        const int i = id == codes[0] ? 0 : 1;
        if (!possible[i].count(value)) {
            ++invented;
            std::printf("invented: ID=%s XVALUE=%s\n", qPrintable(id), qPrintable(value));
        }
    }
    check(invented == 0, "no invented values");
    // Every fault of a logged kind left its entry.
    for (Episode& e : episodes) {
        const QString since = QString::fromUtf8(QByteArray(log.toUtf8()).mid(e.log_offset));
        e.found = QRegularExpression(e.signature).match(since).hasMatch();
        check(e.found, "log entry for " + e.what);
    }
#ifdef ORVEL_SANITIZED
    // AddressSanitizer holds freed memory in quarantine, so resident memory says nothing here.
    std::printf("resident memory not checked: sanitizer build\n");
#else
    check(rss_start > 0 && rss_end - rss_start <= 1024, "resident memory flat within 1 MiB");
#endif
    check(fds_start > 0 && fds_end == fds_start, "open descriptors flat");
    check(hub.state() == QProcess::Running, "the program is still running");

    std::printf(
        "soak of %d s: polls %lld (counter %lld, scale %lld), faults injected %d, uploads %zu,"
        " values that had to arrive %d, log entries %d\n",
        seconds, counter.exchanges() + scale.exchanges(), counter.exchanges(), scale.exchanges(),
        faults, uploads.size(), must_arrive, entries);
    std::printf(
        "resident memory %.1f MB at start, %.1f MB at end; descriptors %ld at start, %ld at end\n",
        rss_start / 1024.0, rss_end / 1024.0, fds_start, fds_end);
    hub.kill();
    hub.waitForFinished();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
