// The real poll cycle over two simulated instruments and a loopback service, with no pause
// between runs. Prints CPU per slot poll, run duration, memory and descriptors at both ends.
//   poll_bench [RUNS] [steady|changing] [termios|qt]
//   (default 2000 runs, changing readings, the platform's serial lines; "steady": readings never
//   change, so no uploads; "qt": QSerialPort for the serial lines, to compare)
#include "config/ini_store.h"
#include "config/local_files.h"
#include "fixtures/http_recorder.h"
#include "pty_instrument.h"
#include "ui/face3.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <cstdio>

namespace {
// User plus system CPU time of this process in milliseconds. For example, 1 s user time plus
// 250000 µs system time gives 1250 ms.
double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}
// Resident memory in kB from the VmRSS line, or -1 when the file cannot be read or has no such
// line.
long rss_kb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ')[0].toLong();
    }
    return -1;
}
// Open descriptors, counted as the entries of /proc/self/fd.
long open_fds() {
    return long(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}
}  // namespace

int main(int argc, char** argv) {
    // Offscreen unless the caller chose a platform, so the window needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
    QTemporaryDir home;
    HttpRecorder service;
    PtyInstrument counter(PtyInstrument::Kind::Counter);
    PtyInstrument scale(PtyInstrument::Kind::Scale);
    // "steady" sets both step sizes to 0, so readings never change and nothing is owed to the
    // service.
    const bool steady = argc > 2 && QByteArray(argv[2]) == "steady";
    counter.set_register(0, steady ? 0 : 1);  // changing readings: every poll uploads
    scale.set_weight(1.0, steady ? 0 : 0.001);
    if (!counter.start() || !scale.start())
        return 1;

    AppContext ctx;
    ctx.root = home.path() + QStringLiteral("/ORVEL_Hub/");
    ctx.endpoints = built_in_endpoints();
    // Both upload targets point at one recorder, so service.requests counts primary and secondary
    // uploads together.
    ctx.endpoints.rest_server2 = service.authority() + QStringLiteral("/orvel/Orvel.aspx");
    ctx.endpoints.rest_server3 = service.authority();
    ctx.nowtime = format_nowtime(QDateTime::currentDateTime());
    ctx.messages = std::make_shared<SilentMessageBoxes>();
    ctx.ports = std::make_shared<FixedPortEnumerator>(QList<PortInfo>{});
    ctx.mac_text = [] { return QStringLiteral("00:00:00:00:00:00"); };
    const bool qt_lines = argc > 3 && QByteArray(argv[3]) == "qt";
    ctx.serial = qt_lines ? qt_serial_ports() : system_serial_ports();
    ctx.http = curl_transport();
    std::printf("serial lines: %s\n", qt_lines ? "QSerialPort" : "termios");
    // With no poll interval, runs follow each other back to back, and the figures measure work
    // rather than waiting.
    ctx.timing.poll_interval_ms = 0;
    ctx.timing.inline_wait_ms = 0;  // the simulator and the service answer on this thread
    if (!prepare_local_files(ctx.root))
        return 1;
    // Both slots are pointed at the pseudo-terminals in the prepared config.ini before the screen
    // is created and reads it.
    auto store = IniStore::load(ctx.config_path());
    store->set("DEVICE1", "comport", counter.port_name());
    store->set("DEVICE1", "regcode", "57");
    store->set("DEVICE2", "comport", scale.port_name());
    store->set("DEVICE2", "regcode", "58");
    store->save(ctx.config_path());

    MainWindow window;
    if (qEnvironmentVariableIsSet("ORVEL_BENCH_SHOW"))
        window.show();
    // Warm up, then measure.
    auto* screen = new face3(&window, ctx);
    // 40 slot polls, which is 20 runs of two slots, serve as warm-up and are left out of the
    // figures. The program exits with 1 if they take longer than 60 s.
    if (!QTest::qWaitFor([&] { return screen->polls_done() >= 40; }, 60000))
        return 1;
    // The baselines are taken only after warm-up, so start-up allocations and descriptors do not
    // count.
    const qint64 uploads0 = service.requests;
    const long rss0 = rss_kb();
    const long fd0 = open_fds();
    const int polls0 = screen->polls_done();
    const double cpu0 = cpu_ms();
    QElapsedTimer wall;
    wall.start();
    // Each run polls both slots. For example, 2000 runs means 4000 slot polls past the baseline,
    // with 600 s allowed before giving up.
    if (!QTest::qWaitFor([&] { return screen->polls_done() >= polls0 + 2 * runs; }, 600000))
        return 1;
    const double elapsed = double(wall.elapsed());
    const double cpu = cpu_ms() - cpu0;
    const int polls = screen->polls_done() - polls0;
    std::printf("runs: %d, slot polls: %d, uploads: %lld\n", polls / 2, polls,
                static_cast<long long>(service.requests - uploads0));
    std::printf("CPU per slot poll (uploads included): %.3f ms\n", cpu / polls);
    // Wall time divided by runs, where runs are half of the slot polls.
    std::printf("run duration: %.3f ms\n", elapsed / (polls / 2.0));
    std::printf("resident memory: %.1f MB at start, %.1f MB at end\n", rss0 / 1024.0,
                rss_kb() / 1024.0);
    std::printf("open descriptors: %ld at start, %ld at end\n", fd0, open_fds());
    return 0;
}
