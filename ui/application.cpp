/*
 * Starts the real program: builds an AppContext from the default root folder, endpoints read by
 * load_endpoints from the endpoints file (given the built-in ones), prepared local files and the
 * system's message boxes, ports, serial lines, HTTP and MAC address, then shows the main window
 * with basedesk's first screen and runs the event loop. Any start-up failure is written to stderr
 * and shown in a critical box, and the process exits with status 1 before a window appears.
 */
#include "ui/application.h"

#include "config/local_files.h"
#include "platform/mac_address.h"
#include "ui/app_context.h"
#include "ui/basedesk.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace {
// Plain text keeps a reason that holds markup characters from being rendered as rich text.
int fail_start(const QString& what) {
    std::fprintf(stderr, "orvel-hub: start-up failed: %s\n", what.toLocal8Bit().constData());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QStringLiteral("ORVEL Hub cannot start: %1").arg(what));
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 1;
}
}  // namespace

void end_with_quit(MainWindow& root, QCoreApplication& app) {
    // The guard closes through a direct connection at once, while quit is queued and ends the loop
    // only after the current event returns, so a screen switch waiting on the guard is never built
    // after quit.
    QObject::connect(&root, &MainWindow::quit_requested, &root, [&root] { root.guard().close(); });
    QObject::connect(&root, &MainWindow::quit_requested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
}

int run_application(QApplication& app) {
    AppContext ctx;
    ctx.nowtime = format_nowtime(QDateTime::currentDateTime());
    ctx.root = default_root_path();
    auto endpoints = load_endpoints(ctx.endpoints_path(), built_in_endpoints());
    if (!endpoints) {
        return fail_start(endpoints.error());
    }
    ctx.endpoints = *endpoints;
    if (Status s = prepare_local_files(ctx.root); !s) {
        return fail_start(s.error());
    }
    ctx.messages = std::make_shared<QtMessageBoxes>();
    ctx.ports = std::make_shared<SystemPortEnumerator>();
    ctx.serial = system_serial_ports();
    ctx.http = curl_transport();
    ctx.mac_text = [] { return mac_text(); };

    MainWindow root;
    end_with_quit(root, app);
    // Closing the last window does not end the program; only quit_requested does, through
    // end_with_quit.
    app.setQuitOnLastWindowClosed(false);
    basedesk desk(&root, ctx);
    root.show();
    return app.exec();
}
