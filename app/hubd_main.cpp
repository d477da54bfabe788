// orvel-hubd: the gateway without a screen, for a machine started at boot and left alone.
#include "daemon/hub_daemon.h"

#include "config/local_files.h"
#include "platform/process_signals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

// Parses the options and answers --status without starting anything. Otherwise it builds the
// daemon's setup from the endpoints file and the prepared local files, routes process signals to
// the daemon, and runs the event loop until the daemon reports that it has stopped.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("ORVEL Hub without a screen"));
    cli.addHelpOption();
    cli.addOption({QStringLiteral("root"), QStringLiteral("The root folder (default: the user's)."),
                   QStringLiteral("folder")});
    cli.addOption({QStringLiteral("status"), QStringLiteral("Print the running daemon's state.")});
    cli.process(app);

    // A given folder is made absolute and ends with '/', because paths are built by appending to
    // it. For example, "--root data" run from /srv becomes "/srv/data/".
    QString root = cli.isSet(QStringLiteral("root"))
                       ? QDir(cli.value(QStringLiteral("root"))).absolutePath() + QLatin1Char('/')
                       : default_root_path();
    // Returns the status printer's exit code before any file is prepared, so asking for the state
    // changes nothing on disk.
    if (cli.isSet(QStringLiteral("status"))) {
        return print_daemon_status(root, stdout, stderr);
    }

    HubDaemon::Setup setup;
    setup.paths.root = root;
    setup.nowtime = format_nowtime(QDateTime::currentDateTime());
    // Each start-up failure prints one line to stderr with its reason and makes the process exit
    // with 1.
    auto fail = [](const QString& why) {
        std::fprintf(stderr, "orvel-hubd: cannot start: %s\n", why.toLocal8Bit().constData());
        return 1;
    };
    auto endpoints = load_endpoints(setup.paths.endpoints_path(), built_in_endpoints());
    if (!endpoints) {
        return fail(endpoints.error());
    }
    setup.endpoints = *endpoints;
    // Endpoints are loaded before the local files are prepared, so a bad endpoints file stops
    // start-up before anything is created.
    if (Status s = prepare_local_files(root); !s) {
        return fail(s.error());
    }
    setup.serial = system_serial_ports();
    setup.http = curl_transport();
    setup.status_name = status_socket_name(root);

    HubDaemon daemon(setup);
    ProcessSignals signals_;
    QObject::connect(&signals_, &ProcessSignals::terminate_requested, &daemon, &HubDaemon::stop);
    QObject::connect(&signals_, &ProcessSignals::reload_requested, &daemon, &HubDaemon::reload);
    // The connection is queued, so quit runs from the event loop after the stopped handler has
    // returned, and still takes effect if stopped fires before exec begins.
    QObject::connect(&daemon, &HubDaemon::stopped, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (Status s = daemon.start(); !s) {
        return fail(s.error());
    }
    return app.exec();
}
