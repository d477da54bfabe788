// A local web service for ORVEL Hub: enrolment, the two upload endpoints and a status page.
//
//   hub-service [--address 127.0.0.1] [--port 8089] [--db hub.sqlite] [--fail MODE] [--late-ms N]
//
// MODE is none, refuse, 500, late or never. Standard input takes "fail MODE" and "quit".
// Prints one line per enrolment and per upload.
#include "hub_service.h"
#include "stdin_commands.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription("Local enrolment and upload service for ORVEL Hub");
    cli.addHelpOption();
    cli.addOption({"address", "Address to listen on.", "address", "127.0.0.1"});
    cli.addOption({"port", "Port to listen on (0: any free one).", "port", "8089"});
    cli.addOption({"db", "SQLite file that records enrolments and uploads.", "file", "hub.sqlite"});
    cli.addOption({"fail", "Fail on purpose: none, refuse, 500, late, never.", "mode", "none"});
    cli.addOption({"late-ms", "How late a late answer is.", "ms", "8000"});
    cli.process(app);

    HubService service(cli.value("db"));
    HubService::Failure failure{};
    if (!HubService::parse_failure(cli.value("fail"), &failure)) {
        std::fprintf(stderr, "hub-service: unknown --fail mode %s\n",
                     qPrintable(cli.value("fail")));
        return 2;
    }
    if (!service.open_database()) {
        std::fprintf(stderr, "hub-service: %s\n", qPrintable(service.database_error()));
        return 1;
    }
    if (!service.start(QHostAddress(cli.value("address")), quint16(cli.value("port").toUInt()))) {
        std::fprintf(stderr, "hub-service: cannot listen on %s:%s\n",
                     qPrintable(cli.value("address")), qPrintable(cli.value("port")));
        return 1;
    }
    service.set_late_ms(cli.value("late-ms").toInt());
    service.set_failure(failure);
    service.on_upload = [](const QString& endpoint, const QString& id, const QString& value) {
        std::printf("upload %s ID=%s XVALUE=%s\n", qPrintable(endpoint), qPrintable(id),
                    value.toUtf8().constData());
        std::fflush(stdout);
    };
    service.on_enrol = [](const QString& mac, int id) {
        std::printf("enrol MAC_NO=%s REG_id=%d\n", mac.toUtf8().constData(), id);
        std::fflush(stdout);
    };
    service.on_rejected = [](const QString& what) {
        std::fprintf(stderr, "hub-service: rejected %s\n", what.toUtf8().constData());
    };
    std::printf("listening %s:%u\n", qPrintable(cli.value("address")), service.port());
    std::fflush(stdout);

    StdinCommands commands([&](const QStringList& words) {
        HubService::Failure mode{};
        if (words.value(0) == "quit") {
            app.quit();
        } else if (words.value(0) == "fail" && HubService::parse_failure(words.value(1), &mode)) {
            service.set_failure(mode);
            std::printf("fail %s\n", qPrintable(words.value(1)));
            std::fflush(stdout);
        } else {
            std::fprintf(stderr, "hub-service: unknown command: %s\n", qPrintable(words.join(' ')));
        }
    });
    return app.exec();
}
