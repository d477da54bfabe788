// orvel-hub beside the Python peer a user might write instead, on the same work, in one run:
// each poller gets its own two pty instruments (readings changing at every poll, or steady)
// and both share two loopback endpoints served from this process. The figures are the CPU of
// each poller's own process, read from /proc, per slot poll.
//
//   compare [SECONDS] [changing|steady] [ORVEL_COMMAND...]
//
// ORVEL_COMMAND defaults to the window program on the offscreen platform; pass the headless
// one to compare it instead. Needs python3 with pyserial (Debian's python3-serial).
#include "fixtures/http_recorder.h"
#include "pty_instrument.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

struct Sample {
    double cpu_ms = 0;
    long rss_kb = 0;
};

// CPU time from the scheduler's own account (nanoseconds on a CPU, every thread), which is
// exact where utime and stime are sampled at clock ticks.
Sample sample(qint64 pid) {
    Sample s;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly)) {
            s.cpu_ms += stat.readAll().split(' ').value(0).toDouble() / 1e6;
        }
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                s.rss_kb = line.mid(6).trimmed().split(' ')[0].toLong();
        }
    }
    return s;
}

// Two instruments for one poller; counts the queries they answered.
struct Bench {
    PtyInstrument counter{PtyInstrument::Kind::Counter};
    PtyInstrument scale{PtyInstrument::Kind::Scale};
    qint64 answered = 0;
    QProcess process;
    Sample start;
    qint64 answered_at_start = 0;

    bool open(bool changing) {
        counter.set_register(100, changing ? 1 : 0);
        scale.set_weight(12.345, changing ? 0.005 : 0);
        QObject::connect(&counter, &PtyInstrument::answered, [this] { ++answered; });
        QObject::connect(&scale, &PtyInstrument::answered, [this] { ++answered; });
        return counter.start() && scale.start();
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const int seconds = args.value(0, QStringLiteral("30")).toInt();
    const bool changing = args.value(1, QStringLiteral("changing")) != QLatin1String("steady");
    QStringList orvel_command = args.mid(2);
    if (orvel_command.isEmpty()) {
        orvel_command << QStringLiteral(ORVEL_HUB_BIN);
    }

    HttpRecorder primary;
    HttpRecorder secondary;
    Bench orvel;
    Bench peer;
    if (!orvel.open(changing) || !peer.open(changing)) {
        std::fprintf(stderr, "compare: cannot open the pseudo-terminals\n");
        return 1;
    }

    QTemporaryDir home;
    const QString set = home.path() + QStringLiteral("/ORVEL_Hub/ORVEL_set/");
    QDir().mkpath(set);
    auto write = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    const QByteArray p2 = primary.authority().toUtf8() + "/orvel/Orvel.aspx";
    const QByteArray p3 = secondary.authority().toUtf8();
    auto section = [](const char* name, const QString& port, const char* cmd, const char* code) {
        return QByteArray("[") + name + "]\ncomport = " + port.toUtf8() +
               "\nbaudrate = 9600\ndatabit = 8\nstopbits = 1\nparity = none\nzero_command = R\n"
               "command = " +
               cmd + "\nequipement_model = M\nregcode = " + code + "\nunits = U\n\n";
    };
    if (!write(set + "config.ini",
               section("DEVICE1", orvel.counter.port_name(), ":010300000001FB", "57") +
                   section("DEVICE2", orvel.scale.port_name(), "", "58")) ||
        !write(set + "endpoints.ini", "[endpoints]\nrest_server = 127.0.0.1\nrest_server2 = " + p2 +
                                          "\nrest_server3 = " + p3 + "\n")) {
        std::fprintf(stderr, "compare: cannot write the configuration\n");
        return 1;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    orvel.process.setProcessEnvironment(env);
    orvel.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    orvel.process.start(orvel_command.first(), orvel_command.mid(1));
    peer.process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    peer.process.start(
        QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                          : QStringLiteral("python3"),
        {QStringLiteral(PEER_POLL_PY), peer.counter.port_name(), "57", peer.scale.port_name(), "58",
         QString::fromUtf8(p2), QString::fromUtf8(p3)});
    if (!orvel.process.waitForStarted() || !peer.process.waitForStarted()) {
        std::fprintf(stderr, "compare: cannot start both pollers\n");
        return 1;
    }
    // Start-up is not part of the figure.
    QTest::qWait(3000);
    for (Bench* b : {&orvel, &peer}) {
        b->start = sample(b->process.processId());
        b->answered_at_start = b->answered;
    }
    QTest::qWait(seconds * 1000);
    Sample end[2];
    Bench* both[2] = {&orvel, &peer};
    for (int i = 0; i < 2; ++i) {
        end[i] = sample(both[i]->process.processId());
    }
    const QByteArray program = QFileInfo(orvel_command.first()).fileName().toUtf8();
    const char* names[2] = {program.constData(), "peer_poll.py"};
    double per_poll[2] = {0, 0};
    std::printf("%s readings, %d s, uploads received: %lld primary, %lld secondary\n",
                changing ? "changing" : "steady", seconds, static_cast<long long>(primary.requests),
                static_cast<long long>(secondary.requests));
    for (int i = 0; i < 2; ++i) {
        const qint64 polls = both[i]->answered - both[i]->answered_at_start;
        const double cpu = end[i].cpu_ms - both[i]->start.cpu_ms;
        per_poll[i] = polls > 0 ? cpu / double(polls) : 0;
        std::printf(
            "%-13s slot polls %6lld  CPU %8.1f ms  per slot poll %.3f ms  RSS %.1f -> %.1f MB\n",
            names[i], static_cast<long long>(polls), cpu, per_poll[i],
            both[i]->start.rss_kb / 1024.0, end[i].rss_kb / 1024.0);
    }
    if (per_poll[1] > 0) {
        std::printf("ratio %s / peer: %.2f\n", names[0], per_poll[0] / per_poll[1]);
    }
    for (Bench* b : {&orvel, &peer}) {
        b->process.terminate();
        if (!b->process.waitForFinished(3000)) {
            b->process.kill();
            b->process.waitForFinished(3000);
        }
    }
    return 0;
}
