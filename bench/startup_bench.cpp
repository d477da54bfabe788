// Time from process start to the first screen shown, and peak resident memory, offscreen.
// Runs the real start-up in a throw-away home folder, so each run is a first start.
#include "config/local_files.h"
#include "ui/basedesk.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#endif

static double ms_since_process_start() {
#ifdef Q_OS_LINUX
    // The process's start time in clock ticks since boot, from /proc.
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double start_ticks = fields.value(19).toDouble();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double now_ms = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return now_ms - start_ticks * 1000.0 / sysconf(_SC_CLK_TCK);
#else
    return -1;
#endif
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    AppContext ctx;
    ctx.root = home.path() + QStringLiteral("/ORVEL_Hub/");
    ctx.endpoints = built_in_endpoints();
    ctx.nowtime = format_nowtime(QDateTime::currentDateTime());
    ctx.messages = std::make_shared<QtMessageBoxes>();
    ctx.ports = std::make_shared<FixedPortEnumerator>(QList<PortInfo>{});
    ctx.mac_text = [] { return QStringLiteral("00:00:00:00:00:00"); };
    if (!prepare_local_files(ctx.root))
        return 1;
    MainWindow root;
    basedesk desk(&root, ctx);
    root.show();
    QTimer::singleShot(0, &app, [&] {
        const double shown_ms = ms_since_process_start();
        long peak_kb = -1;
#ifdef Q_OS_UNIX
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        peak_kb = usage.ru_maxrss;
#endif
        std::printf("start to first screen: %.1f ms (granularity 10 ms)\n", shown_ms);
        std::printf("peak resident memory:  %.1f MB\n", peak_kb / 1024.0);
        app.quit();
    });
    return app.exec();
}
