// A local web service for ORVEL Hub: enrolment, the two upload endpoints and a status page.
//
//   hub-service [--address 127.0.0.1] [--port 8089] [--redirect-port 0] [--db hub.sqlite]
//               [--fail MODE] [--late-ms N]
//
// MODE is none, refuse, 500, late, never, huge, cut or redirect. Standard input takes
// "fail MODE" and "quit". The first line says where it listens ("listening 127.0.0.1:8089"),
// the second where the redirect fault points; then one line per enrolment and per upload.
#include "hub_service.h"
#include "quit_on_signals.h"
#include "stdin_commands.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {
QString authority(const QHostAddress& address, quint16 port) {
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? '[' + address.toString() + ']'
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

// Flushes after every line, because a process reading standard output through a pipe would
// otherwise see the lines only when the buffer fills.
void say(const QString& line) {
    std::printf("%s\n", line.toLatin1().constData());
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QuitOnSignals quit_on_signals;  // closes the database properly
    QCommandLineParser cli;
    cli.setApplicationDescription("Local enrolment and upload service for ORVEL Hub");
    cli.addHelpOption();
    cli.addOption({"address",
                   "Address or host name to listen on; 0.0.0.0 or :: for every interface.",
                   "address", "127.0.0.1"});
    cli.addOption({"port", "Port to listen on (0: any free one).", "port", "8089"});
    cli.addOption({"redirect-port",
                   "Port the redirect fault points to; the service listens there "
                   "too and records what arrives (0: any free one).",
                   "port", "0"});
    cli.addOption({"db", "SQLite file that records enrolments and uploads.", "file", "hub.sqlite"});
    cli.addOption({"fail", "Fail on purpose: none, refuse, 500, late, never, huge, cut, redirect.",
                   "mode", "none"});
    cli.addOption({"late-ms", "How late a late answer is.", "ms", "8000"});
    // Handles --help and unknown options itself, ending the program before anything below runs.
    cli.process(app);

    HubService service(cli.value("db"));
    // Value-initialised, which is Failure::None, the first enumerator.
    HubService::Failure failure{};
    if (!HubService::parse_failure(cli.value("fail"), &failure)) {
        std::fprintf(stderr, "hub-service: unknown --fail mode %s\n",
                     qPrintable(HubService::console_text(cli.value("fail"))));
        // Exit code 2 marks a bad command line; 1, further down, marks a failure to open the
        // database or to listen.
        return 2;
    }
    bool port_ok = false, redirect_ok = false;
    // toUInt refuses text that is not a number, but it accepts values far above a port's range.
    // That is why the bound is checked separately: "70000" parses and is still refused here.
    const uint port = cli.value("port").toUInt(&port_ok);
    const uint redirect_port = cli.value("redirect-port").toUInt(&redirect_ok);
    if (!port_ok || port > 65535 || !redirect_ok || redirect_port > 65535) {
        std::fprintf(stderr, "hub-service: a port is a number from 0 to 65535\n");
        return 2;
    }
    QString why;
    const QHostAddress address = HubService::resolve_address(cli.value("address"), &why);
    // A null address means the text could not be used; `why` then holds the reason.
    if (address.isNull()) {
        std::fprintf(stderr, "hub-service: --address %s: %s\n",
                     qPrintable(HubService::console_text(cli.value("address"))),
                     qPrintable(HubService::console_text(why)));
        return 2;
    }
    // The database is opened before anything listens, so no request can arrive before enrolments
    // and uploads can be recorded.
    if (!service.open_database()) {
        std::fprintf(stderr, "hub-service: %s\n",
                     qPrintable(HubService::console_text(service.database_error())));
        return 1;
    }
    if (!service.start(address, quint16(port), quint16(redirect_port))) {
        std::fprintf(stderr, "hub-service: cannot listen on %s: %s\n",
                     qPrintable(authority(address, quint16(port))),
                     qPrintable(HubService::console_text(service.listen_error())));
        return 1;
    }
    // Text that is not a number becomes 0 here.
    service.set_late_ms(cli.value("late-ms").toInt());
    service.set_failure(failure);
    service.on_upload = [](const HubService::Upload& u) { say(HubService::upload_line(u)); };
    // The MAC is escaped with `word` set, so a blank in it cannot run into the REG_id field that
    // follows.
    service.on_enrol = [](const QString& mac, int id) {
        say(QStringLiteral("enrol MAC_NO=%1 REG_id=%2")
                .arg(HubService::console_text(mac, true))
                .arg(id));
    };
    // Rejections go to standard error, so standard output keeps only the line kinds the usage text
    // promises.
    service.on_rejected = [](const QString& what) {
        std::fprintf(stderr, "hub-service: rejected %s\n",
                     HubService::console_text(what).toLatin1().constData());
    };
    // These lines are printed only after start(). By then port() and redirect_port() hold the
    // ports actually bound, even when 0 asked for any free one.
    say(QStringLiteral("listening ") + authority(address, service.port()));
    say(QStringLiteral("redirects to ") + authority(address, service.redirect_port()));

    // words.value() gives an empty string for a missing word, so a bare "fail" or an empty line
    // falls through to the unknown-command branch.
    StdinCommands commands([&](const QStringList& words) {
        HubService::Failure mode{};
        if (words.value(0) == "quit") {
            app.quit();
        } else if (words.value(0) == "fail" && HubService::parse_failure(words.value(1), &mode)) {
            service.set_failure(mode);
            // Echoes the mode only after parse_failure accepted it, so a reader can take this line
            // as confirmation that the mode changed.
            say(QStringLiteral("fail ") + words.value(1));
        } else {
            std::fprintf(stderr, "hub-service: unknown command: %s\n",
                         qPrintable(HubService::console_text(words.join(' '))));
        }
    });
    return app.exec();
}
