// Soak of the real program under injected faults:
//   soak [--seconds N]   (default 120)
// orvel-hub runs as its own process; the simulated instruments and the hub service run in here,
// so every answer sent and every upload received is known. Faults come on a fixed schedule of
// ten-second phases. At the end the invariants are checked and the figures printed.
#include "acquisition/display_form.h"
#include "acquisition/error_log.h"
#include "acquisition/reply_decoder.h"
#include "config/ini_store.h"
#include "config/local_files.h"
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

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <vector>

namespace {

using Fault = PtyInstrument::Fault;
using Failure = HubService::Failure;

// What a phase does. After a calm first phase the others cycle through these in order; two
// serial phases pair a counter fault with a scale fault, so that a two-minute run holds every
// kind once.
enum class Kind {
    Calm,
    GarbageAndSilence,
    CutLineAndStx,
    NoLineEndAndApostrophe,
    Vanish,
    Refuse,
    Error500,
    Late,
    Never,
    Huge,
    Cut,
    Redirect,
};
constexpr Kind kCycle[] = {Kind::GarbageAndSilence,
                           Kind::CutLineAndStx,
                           Kind::NoLineEndAndApostrophe,
                           Kind::Vanish,
                           Kind::Refuse,
                           Kind::Error500,
                           Kind::Late,
                           Kind::Never,
                           Kind::Huge,
                           Kind::Cut,
                           Kind::Redirect};

// The service's fault in a phase of a kind, from second 0 until it answers again at `back`.
struct ServicePhase {
    Failure failure = Failure::None;
    int back = 0;
    const char* what = "";
    bool outage = false;  // requests fail, so a reading stays owed until the service is back
};
ServicePhase service_phase(Kind k) {
    switch (k) {
        case Kind::Refuse:
            return {Failure::Refuse, 3, "refused", true};
        case Kind::Error500:
            return {Failure::Error500, 3, "500", false};
        case Kind::Late:
            return {Failure::Late, 6, "late", true};
        case Kind::Never:
            return {Failure::Never, 6, "silent", true};
        case Kind::Cut:  // six seconds, so that resending at every poll would show in the log
            return {Failure::Cut, 6, "cut short", true};
        // Both complete the request; they last while the values change twice.
        case Kind::Huge:
            return {Failure::Huge, 8, "huge", false};
        case Kind::Redirect:
            return {Failure::Redirect, 8, "redirect", false};
        default:
            return {};
    }
}

struct Answer {
    qint64 at_ms;
    QByteArray bytes;
    Fault fault;
    Failure service;
};

// One upload as the service received it.
struct Arrival {
    qint64 at_ms;
    int endpoint;  // 0 primary, 1 secondary
    QString id;
    QString value;
    QString answer;
};

struct Episode {
    QString what;
    QString signature;  // what a log entry of this episode holds
    qint64 log_offset;
    bool found = false;
};

// One outage phase: the reading set once at its second 1 is owed until the service is back.
struct Outage {
    QString what;
    qint64 changed_ms = -1;
    qint64 log_from = -1;  // log size when the outage began
    qint64 log_to = -1;    // log size two seconds after the service came back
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

// Entries without prefix (failed requests) for `port` in a stretch of the log that starts at an
// entry's beginning. A prefix is "1 " or "2 "; without one the first line starts with the year.
int request_entries(const QByteArray& stretch, const QString& port) {
    int n = 0;
    const QByteArray marker = ' ' + port.toUtf8() + ' ';
    for (qsizetype at = 0; at < stretch.size();) {
        qsizetype end = stretch.indexOf("\n\n", at);
        end = end < 0 ? stretch.size() : end;
        const QByteArray first = stretch.mid(at, stretch.indexOf('\n', at) - at);
        if (!first.startsWith("1 ") && !first.startsWith("2 ") && first.contains(marker))
            ++n;
        at = end + 2;
    }
    return n;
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

    QElapsedTimer clock;
    clock.start();
    HubService service(work.path() + "/hub.sqlite");
    if (!service.open_database())
        return setup_failed(service.database_error());
    if (!service.start(QHostAddress::LocalHost, 0))
        return setup_failed("the service cannot listen");
    service.set_late_ms(6000);
    Failure service_mode = Failure::None;
    std::vector<Arrival> arrivals;
    service.on_upload = [&](const HubService::Upload& u) {
        arrivals.push_back(
            {clock.elapsed(), u.endpoint == "primary" ? 0 : 1, u.id, u.value, u.answer});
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
    std::vector<Outage> outages;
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
    const QString cport = counter.port_name();
    const QString sport = scale.port_name();
    // An entry without prefix starts a line with the year; the log offset may fall right before it.
    const QString request_entry = "(?m)^\\d{4}-[^\n]*\n[^\n]+\n";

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

    // One phase every ten seconds; within a phase, steps at whole seconds. Every kind ends its
    // faults by second 8 and has delivered what was owed before the next phase changes the
    // values, so the run may end after any phase.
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
        const Kind kind = phase == 0 ? Kind::Calm : kCycle[(phase - 1) % std::size(kCycle)];
        const ServicePhase service_fault = service_phase(kind);
        // While the service fails or answers 500 the values change once, at second 1, so one
        // reading is owed (or answered 500) and stays so until the next phase.
        const bool change_once = service_fault.outage || kind == Kind::Error500;
        if (change_once ? second == 1 : (second == 0 || second == 5))
            change_values();
        if (service_fault.failure != Failure::None) {
            if (second == 0) {
                set_service(service_fault.failure);
                ++faults;
            }
            if (second == service_fault.back)
                set_service(Failure::None);
        }
        if (service_fault.outage) {
            if (second == 0)
                outages.push_back({service_fault.what, -1, log_size(), -1});
            if (second == 1)
                outages.back().changed_ms = clock.elapsed();
            if (second == service_fault.back + 2)
                outages.back().log_to = log_size();
        }
        switch (kind) {
            case Kind::Calm:
                break;
            case Kind::GarbageAndSilence:  // the silent scale writes no entry, "No Recive"
                if (second == 0) {
                    counter.set_fault(Fault::Garbage);
                    scale.set_fault(Fault::Silence);
                    faults += 2;
                    expect_entry("counter garbage", "2 .* " + cport + " .*\nDecodeError");
                }
                if (second == 8) {
                    counter.set_fault(Fault::None);
                    scale.set_fault(Fault::None);
                }
                break;
            case Kind::CutLineAndStx:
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
            case Kind::NoLineEndAndApostrophe:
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
            case Kind::Vanish:  // the counter's port vanishes and comes back
                if (second == 0) {
                    counter.vanish();
                    ++faults;
                    expect_entry("counter vanished", "2 .* " + cport + " .*\nSerialPortError");
                }
                if (second == 6)
                    counter.start();
                break;
            case Kind::Refuse:
                if (second == 0)
                    expect_entry("service refused", request_entry);
                break;
            case Kind::Late:
                if (second == 0)
                    expect_entry("service late", "(?m)^\\d{4}-[^\n]*\nno answer");
                break;
            case Kind::Never:
                if (second == 0)
                    expect_entry("service silent", "(?m)^\\d{4}-[^\n]*\nno answer");
                break;
            case Kind::Cut:
                if (second == 0)
                    expect_entry("reply cut short", request_entry);
                break;
            case Kind::Error500:  // these complete the request: the reading is not sent again
            case Kind::Huge:
            case Kind::Redirect:
                break;
        }
    });
    ticker.start(1000);
    app.exec();

    long rss_end = -1, fds_end = -1;
    sample(rss_end, fds_end);
    QFile log_file(log_path);
    log_file.open(QIODevice::ReadOnly);
    const QByteArray log = log_file.readAll();
    const int entries = int(log.count("\n\n"));

    int passed = 0, failed = 0;
    auto check = [&](bool ok, const QString& what) {
        (ok ? passed : failed)++;
        if (!ok)
            std::printf("FAILED: %s\n", qPrintable(what));
    };
    auto slot_of = [&](const QString& id) { return id == codes[0] ? 0 : 1; };
    // Still polling: both instruments answered in the last five seconds.
    for (int i = 0; i < 2; ++i) {
        check(!answers[i].empty() && answers[i].back().at_ms > clock.elapsed() - 5000,
              QString("slot %1 is still polled").arg(i + 1));
    }
    // Nothing lost: a value held for two polls while the service completed requests reached both
    // endpoints. A 500, an oversized body or a redirect completes the request, so the program
    // owes nothing after it: what it answered that way has arrived, and must have.
    const std::set<QString> delivering = {"200", "late", "500", "huge", "302"};
    std::map<QString, std::set<QString>> received[2];  // code -> values, per endpoint
    for (const Arrival& a : arrivals) {
        if (delivering.count(a.answer))
            received[a.endpoint][a.id].insert(a.value);
    }
    auto completes = [](Failure f) {
        return f == Failure::None || f == Failure::Error500 || f == Failure::Huge ||
               f == Failure::Redirect;
    };
    int must_arrive = 0;
    for (int i = 0; i < 2; ++i) {
        std::set<QString> checked;
        const auto& a = answers[i];
        for (size_t k = 1; k < a.size(); ++k) {
            const bool clean = a[k].fault == Fault::None && a[k - 1].fault == Fault::None;
            const bool up = completes(a[k].service) && completes(a[k - 1].service);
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
    for (const Arrival& a : arrivals) {
        if (!possible[slot_of(a.id)].count(a.value)) {
            ++invented;
            std::printf("invented: ID=%s XVALUE=%s\n", qPrintable(a.id), qPrintable(a.value));
        }
    }
    check(invented == 0, "no invented values");
    // Nothing sent twice to an endpoint that answered it: only a failed request is repeated,
    // and each repeat follows an arrival that was not answered.
    const std::set<QString> answered = {"200", "500", "huge", "302"};
    for (int e = 0; e < 2; ++e) {
        for (int i = 0; i < 2; ++i) {
            const Arrival* previous = nullptr;
            int repeats = 0;
            for (const Arrival& a : arrivals) {
                if (a.endpoint != e || a.id != codes[i])
                    continue;
                if (previous && previous->value == a.value && answered.count(previous->answer)) {
                    ++repeats;
                    std::printf("sent again: endpoint %d slot %d XVALUE=%s after %s at %.1f s\n",
                                e + 1, i + 1, qPrintable(a.value), qPrintable(previous->answer),
                                a.at_ms / 1000.0);
                }
                previous = &a;
            }
            check(repeats == 0, QString("endpoint %1 got no answered reading of slot %2 twice")
                                    .arg(e + 1)
                                    .arg(i + 1));
        }
    }
    // What an outage left owed arrives after it, at both endpoints.
    int owed = 0;
    for (const Outage& o : outages) {
        if (o.changed_ms < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            const auto first =
                std::find_if(answers[i].begin(), answers[i].end(),
                             [&](const Answer& a) { return a.at_ms >= o.changed_ms; });
            const QString value =
                first == answers[i].end() ? QString() : reading_of(first->bytes, commands[i]);
            ++owed;
            for (int e = 0; e < 2; ++e) {
                const bool arrived =
                    std::any_of(arrivals.begin(), arrivals.end(), [&](const Arrival& a) {
                        return a.at_ms >= o.changed_ms && a.endpoint == e && a.id == codes[i] &&
                               a.value == value && (a.answer == "200" || a.answer == "late");
                    });
                check(first != answers[i].end() && arrived,
                      QString("service %1 at %2 s: slot %3 value %4 reached endpoint %5 after it")
                          .arg(o.what)
                          .arg(o.changed_ms / 1000.0, 0, 'f', 1)
                          .arg(i + 1)
                          .arg(value)
                          .arg(e + 1));
            }
        }
    }
    // Entries of an outage stay within the resend schedule. The reading changes once, at second
    // 1; it is tried on the change, at the next poll, 2 s later and 4 s after that; the next try
    // would come 8 s later still, after the window closes (2 s after the service is back, at most
    // 7 s after the change). A failed primary skips the secondary, so each try writes at most one
    // entry: four, and one spare so that poll timing cannot fail the check.
    constexpr int kMostOutageEntries = 5;
    int most_outage_entries = 0;
    for (const Outage& o : outages) {
        if (o.log_to < 0)
            continue;
        const QByteArray stretch = log.mid(o.log_from, o.log_to - o.log_from);
        const QString ports[2] = {cport, sport};
        for (int i = 0; i < 2; ++i) {
            const int n = request_entries(stretch, ports[i]);
            most_outage_entries = std::max(most_outage_entries, n);
            check(n <= kMostOutageEntries,
                  QString("service %1 at %2 s: %3 entries for slot %4, at most %5")
                      .arg(o.what)
                      .arg(o.changed_ms / 1000.0, 0, 'f', 1)
                      .arg(n)
                      .arg(i + 1)
                      .arg(kMostOutageEntries));
        }
    }
    // The redirect is not followed.
    check(std::none_of(arrivals.begin(), arrivals.end(),
                       [](const Arrival& a) { return a.answer == "redirected"; }),
          "the redirect target received nothing");
    // Every fault of a logged kind left its entry.
    for (Episode& e : episodes) {
        const QString since = QString::fromUtf8(log.mid(e.log_offset));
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

    std::map<QString, int> by_answer;
    for (const Arrival& a : arrivals)
        ++by_answer[a.answer];
    QString answer_counts;
    for (const auto& [answer, n] : by_answer)
        answer_counts +=
            QStringLiteral("%1%2 %3").arg(answer_counts.isEmpty() ? "" : ", ", answer).arg(n);
    std::printf(
        "soak of %d s: polls %lld (counter %lld, scale %lld), faults injected %d, uploads %zu"
        " (%s), values that had to arrive %d, owed after outages %d, log entries %d"
        " (at most %d per slot in an outage)\n",
        seconds, counter.exchanges() + scale.exchanges(), counter.exchanges(), scale.exchanges(),
        faults, arrivals.size(), qPrintable(answer_counts), must_arrive, owed, entries,
        most_outage_entries);
    std::printf(
        "resident memory %.1f MB at start, %.1f MB at end; descriptors %ld at start, %ld at end\n",
        rss_start / 1024.0, rss_end / 1024.0, fds_start, fds_end);
    hub.kill();
    hub.waitForFinished();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
