// Draws both screens of the real program, offscreen, into PNG files for the README:
//   screenshots OUTPUT_FOLDER
// The data screen shows two simulated instruments answering on pseudo-terminals.
#include "config/default_texts.h"
#include "config/ini_store.h"
#include "config/local_files.h"
#include "pty_instrument.h"
#include "ui/basedesk.h"
#include "ui/face2.h"
#include "ui/face3.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv) {
    // Offscreen is chosen only when no platform is set, so a caller can still pick a visible one;
    // it must be set before QApplication is built, because the platform plugin is loaded then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    // The program's root folder goes under this temporary folder, which is removed at the end of
    // main, so the screenshots never read or write the user's own files.
    QTemporaryDir home;
    PtyInstrument counter(PtyInstrument::Kind::Counter);
    PtyInstrument scale(PtyInstrument::Kind::Scale);
    counter.set_register(1234);
    if (!counter.start() || !scale.start())
        return 1;

    AppContext ctx;
    ctx.root = home.path() + QStringLiteral("/ORVEL_Hub/");
    ctx.endpoints = built_in_endpoints();
    // Both REST servers point at the local host, and with the 200 ms HTTP timeout set below, a
    // request that gets no answer gives up quickly.
    ctx.endpoints.rest_server2 = QStringLiteral("127.0.0.1:9/orvel/Orvel.aspx");
    ctx.endpoints.rest_server3 = QStringLiteral("127.0.0.1:9");
    ctx.nowtime = format_nowtime(QDateTime::currentDateTime());
    ctx.messages = std::make_shared<SilentMessageBoxes>();
    ctx.ports = std::make_shared<FixedPortEnumerator>(
        QList<PortInfo>{{QStringLiteral("COM3"), QStringLiteral("USB Serial Port (COM3)")},
                        {QStringLiteral("COM4"), QStringLiteral("USB Serial Port (COM4)")}});
    ctx.mac_text = [] { return QStringLiteral("00:1a:2b:3c:4d:5e"); };
    ctx.serial = system_serial_ports();
    ctx.http = curl_transport();
    ctx.timing.http_timeout_ms = 200;
    ctx.timing.inline_wait_ms = 0;  // the simulated instruments answer on this thread
    if (!prepare_local_files(ctx.root))
        return 1;

    MainWindow window;
    basedesk desk(&window, ctx);
    window.show();
    // Processes events for 100 ms so the first screen is laid out and painted before it is
    // grabbed.
    QTest::qWait(100);
    bool ok = window.grab().save(out + QStringLiteral("/settings-screen.png"));

    // Points DEVICE1 and DEVICE2 at the two pseudo-terminals and gives each a non-blank code, so
    // the data screen shows two enrolled panels instead of the not-registered banner.
    auto store = IniStore::load(ctx.config_path());
    store->set(QStringLiteral("DEVICE1"), QStringLiteral("comport"), counter.port_name());
    store->set(QStringLiteral("DEVICE1"), QStringLiteral("regcode"), QStringLiteral("57"));
    store->set(QStringLiteral("DEVICE2"), QStringLiteral("comport"), scale.port_name());
    store->set(QStringLiteral("DEVICE2"), QStringLiteral("regcode"), QStringLiteral("58"));
    store->save(ctx.config_path());
    // The switch waits for when_idle; the 1500 ms wait lets it run and lets the poll cycle read
    // both instruments before the grab.
    change_to_data(&window, ctx);
    QTest::qWait(1500);
    ok = ok && window.grab().save(out + QStringLiteral("/data-screen.png"));
    // The exit status is 1 if either image failed to save.
    std::printf(ok ? "screenshots written to %s\n" : "failed writing to %s\n", qPrintable(out));
    return ok ? 0 : 1;
}
