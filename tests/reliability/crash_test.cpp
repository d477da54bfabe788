// SIGKILL at random moments while the configuration is saved and while log entries are
// appended: the configuration always loads whole, and every log entry after a torn piece starts
// on its own line after an empty one.
#include "acquisition/error_log.h"
#include "config/default_texts.h"
#include "config/ini_store.h"
#include "crash_victim.h"
#include "fixtures/temp_root.h"
#include "platform/text_file.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The number of kills per crash test; the log test also expects more whole entries than this.
constexpr int kKills = 300;

// Starts the victim, lets it write for a random moment, then kills it outright.
void run_and_kill(const QStringList& args, QRandomGenerator& random) {
    // Waiting for the victim's first output lets the kill land only after writing has begun; the
    // sleep of 1 to 24 ms spreads the kill moments, and fixed seeds make each run repeatable.
    QProcess victim;
    victim.start(CRASH_VICTIM_BIN, args);
    ASSERT_TRUE(victim.waitForStarted(5000));
    ASSERT_TRUE(victim.waitForReadyRead(5000));
    QTest::qSleep(int(random.bounded(1, 25)));
    victim.kill();  // SIGKILL
    ASSERT_TRUE(victim.waitForFinished(5000));
}

// After each kill the file must parse and DEVICE1 must be in a state the victim can leave: the
// first-start text, or one setting's port with its code or an empty one, since each setting is
// saved first without a code. DEVICE2 is never written, so it must survive unchanged.
TEST(CrashSafety, ConfigurationAlwaysLoadsOldOrNew) {
    TempRoot root;
    QDir().mkpath(root.path("ORVEL_set"));
    const QString config = root.path("ORVEL_set/config.ini");
    root.write("ORVEL_set/config.ini", default_config_text(DefaultText::FirstStart));
    QRandomGenerator random(20261215);
    QSet<QString> seen;
    for (int i = 0; i < kKills; ++i) {
        run_and_kill({"config", config}, random);
        auto store = IniStore::load(config);
        ASSERT_TRUE(store.ok()) << "kill " << i << ": " << store.error().toStdString();
        const QString port = *store->get("DEVICE1", "comport");
        const QString code = *store->get("DEVICE1", "regcode");
        bool whole = port == "NONE" && code.isEmpty();  // the text before the first save
        for (const VictimSettings& s : kVictimSettings) {
            whole = whole || (port == s.comport && (code == s.regcode || code.isEmpty()));
        }
        ASSERT_TRUE(whole) << "kill " << i << ": " << port.toStdString() << " "
                           << code.toStdString();
        ASSERT_EQ(store->get("DEVICE2", "equipement_model").value(), "UWE-1705");
        seen.insert(port + code);
    }
    // At least three distinct port and code pairs show that the kills landed at different moments.
    EXPECT_GE(seen.size(), 3) << "the kills should land in different states";
}

// Builds the same bytes the victim appends, so entries can be compared byte for byte.
QByteArray victim_entry() {
    DeviceSettings slot;
    slot.comport = "COM3";
    slot.baudrate = 9600;
    return error_log_entry(LogPrefix::PollFailed, "2024-03-05 14:07:09", slot, kVictimError);
}

// All the day files of a folder, in name order.
QByteArray all_logs(const QString& folder) {
    QByteArray all;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        QFile f(folder + name);
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

TEST(CrashSafety, EveryLogEntryAfterATornPieceStartsAfterAnEmptyLine) {
    TempRoot root;
    QDir().mkpath(root.path("ORVEL_set/error_log"));
    const QString folder = root.path("ORVEL_set/error_log/");
    QRandomGenerator random(1215);
    for (int i = 0; i < kKills; ++i) {
        run_and_kill({"log", folder}, random);
    }
    const QByteArray entry = victim_entry();
    const QByteArray empty_line = text_file::line_end() + text_file::line_end();
    const QByteArray all = all_logs(folder);
    ASSERT_GT(all.size(), entry.size());
    qsizetype at = 0;
    int whole = 0;
    // Whole entries are skipped. Any other stretch up to the next whole entry must end with an
    // empty line, and once its trailing line ends are stripped it must be the start of an entry. A
    // final stretch may lack line ends.
    while (at < all.size()) {
        if (all.mid(at, entry.size()) == entry) {
            at += entry.size();
            ++whole;
            continue;
        }
        // A torn piece: the start of an entry, closed by line ends when another entry follows.
        const qsizetype next = all.indexOf(entry, at);
        const QByteArray piece = all.mid(at, next < 0 ? -1 : next - at);
        if (next >= 0) {
            ASSERT_TRUE(piece.endsWith(empty_line)) << "at byte " << at;
        }
        QByteArray start = piece;
        while (start.endsWith(text_file::line_end()))
            start.chop(text_file::line_end().size());
        ASSERT_TRUE(entry.startsWith(start)) << "at byte " << at;
        at = next < 0 ? all.size() : next;
    }
    EXPECT_GT(whole, kKills) << "each run should append several entries";
}

// Two processes append 3000 entries each; an exact count and total size show that nothing was torn
// or interleaved.
TEST(Appending, TwoProcessesKeepEveryEntry) {
    TempRoot root;
    QDir().mkpath(root.path("ORVEL_set/error_log"));
    const QString folder = root.path("ORVEL_set/error_log/");
    constexpr int kEach = 3000;
    QProcess first, second;
    for (QProcess* p : {&first, &second}) {
        p->start(CRASH_VICTIM_BIN, {"log", folder, QString::number(kEach)});
    }
    for (QProcess* p : {&first, &second}) {
        ASSERT_TRUE(p->waitForFinished(60000));
        ASSERT_EQ(p->exitCode(), 0);
    }
    const QByteArray entry = victim_entry();
    const QByteArray all = all_logs(folder);
    EXPECT_EQ(all.count(entry), 2 * kEach);
    EXPECT_EQ(all.size(), 2 * kEach * entry.size()) << "nothing torn, nothing in between";
}

}  // namespace
