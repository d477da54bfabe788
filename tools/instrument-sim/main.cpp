// Simulated instruments on pseudo-terminals, for the demo, end-to-end tests and benchmarks.
//
//   instrument-sim [--counter LINK] [--scale LINK] [--grow N] [--changing]
//
// Prints "counter PATH" and "scale PATH" once the ports are open, then takes commands on
// standard input, one a line: "fault counter|scale none|silence|cut|garbage|nolf|stx|apostrophe",
// "vanish counter|scale", "return counter|scale", "register N", "weight KG", "quit".
#include "pty_instrument.h"
#include "quit_on_signals.h"
#include "stdin_commands.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QuitOnSignals quit_on_signals;  // the links go with the instruments' destructors
    QCommandLineParser cli;
    cli.setApplicationDescription("Simulated counter and scale on pseudo-terminals");
    cli.addHelpOption();
    cli.addOption({"counter", "Symbolic link for the counter's port.", "link"});
    cli.addOption({"scale", "Symbolic link for the scale's port.", "link"});
    cli.addOption({"grow", "Counter register step per answer.", "n", "1"});
    cli.addOption({"changing", "Scale weight changes a little with each answer."});
    cli.process(app);

    std::unique_ptr<PtyInstrument> counter;
    std::unique_ptr<PtyInstrument> scale;
    // With neither option, both instruments start on unlinked ports. With only one option, only
    // that instrument starts: --scale /tmp/s alone gives a scale and no counter.
    if (cli.isSet("counter") || !cli.isSet("scale")) {
        counter =
            std::make_unique<PtyInstrument>(PtyInstrument::Kind::Counter, cli.value("counter"));
        // The counter starts at register value 100 and grows by the --grow step after each answer.
        counter->set_register(100, cli.value("grow").toInt());
        if (!counter->start()) {
            std::fprintf(stderr, "instrument-sim: %s\n", qPrintable(counter->error()));
            return 1;
        }
        std::printf("counter %s\n", qPrintable(counter->port_name()));
    }
    if (cli.isSet("scale") || !cli.isSet("counter")) {
        scale = std::make_unique<PtyInstrument>(PtyInstrument::Kind::Scale, cli.value("scale"));
        // With --changing, the weight drifts by 0.005 kg per answer; without it, the weight stays
        // at 12.345.
        scale->set_weight(12.345, cli.isSet("changing") ? 0.005 : 0);
        if (!scale->start()) {
            std::fprintf(stderr, "instrument-sim: %s\n", qPrintable(scale->error()));
            return 1;
        }
        std::printf("scale %s\n", qPrintable(scale->port_name()));
    }
    // The port paths must reach a harness reading through a pipe before it tries to open the
    // ports, so output is flushed here.
    std::fflush(stdout);

    const QHash<QString, PtyInstrument::Fault> faults = {
        {"none", PtyInstrument::Fault::None},
        {"silence", PtyInstrument::Fault::Silence},
        {"cut", PtyInstrument::Fault::CutLine},
        {"garbage", PtyInstrument::Fault::Garbage},
        {"nolf", PtyInstrument::Fault::NoLineEnd},
        {"stx", PtyInstrument::Fault::Stx},
        {"apostrophe", PtyInstrument::Fault::Apostrophe}};
    StdinCommands commands([&](const QStringList& words) {
        const QString verb = words.value(0);
        // Any second word other than "scale" selects the counter, an empty one included. The
        // pointer is null when that instrument was not started, so commands for it fall through to
        // the unknown-command branch.
        PtyInstrument* target = words.value(1) == "scale" ? scale.get() : counter.get();
        if (verb == "quit") {
            app.quit();
        } else if (verb == "fault" && target && faults.contains(words.value(2))) {
            target->set_fault(faults[words.value(2)]);
        } else if (verb == "vanish" && target) {
            target->vanish();
        } else if (verb == "return" && target) {
            // Reopens the port and prints its name again. Without a link the slave path can differ
            // from the one printed at start.
            target->start();
            std::printf("%s %s\n", qPrintable(words.value(1)), qPrintable(target->port_name()));
        } else if (verb == "register" && counter) {
            // Both set-commands pass step 0, so a value set this way stays fixed and ends any
            // drift from --grow or --changing.
            counter->set_register(quint16(words.value(1).toUInt()), 0);
        } else if (verb == "weight" && scale) {
            scale->set_weight(words.value(1).toDouble(), 0);
        } else {
            std::fprintf(stderr, "instrument-sim: unknown command: %s\n",
                         qPrintable(words.join(' ')));
        }
        // Flushed after every command, so the line printed by "return" reaches the reader at once.
        std::fflush(stdout);
    });
    return app.exec();
}
