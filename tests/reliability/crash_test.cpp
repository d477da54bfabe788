// SIGKILL at random moments while the configuration is saved and while log entries are
// appended: the configuration always loads whole, and the log holds no torn entry but its last.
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

constexpr int kKills = 300;

// Starts the victim, lets it write for a random moment, then kills it outright.
void run_and_kill(const QStringList& args, QRandomGenerator& random) {
    QProcess victim;
    victim.start(CRASH_VICTIM_BIN, args);
    ASSERT_TRUE(victim.waitForStarted(5000));
    ASSERT_TRUE(victim.waitForReadyRead(5000));
    QTest::qSleep(int(random.bounded(1, 25)));
    victim.kill();  // SIGKILL
    ASSERT_TRUE(victim.waitForFinished(5000));
}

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
    EXPECT_GE(seen.size(), 3) << "the kills should land in different states";
}

TEST(CrashSafety, ErrorLogHoldsNoTornEntryButTheLast) {
    TempRoot root;
    QDir().mkpath(root.path("ORVEL_set/error_log"));
    const QString folder = root.path("ORVEL_set/error_log/");
    QRandomGenerator random(1215);
    for (int i = 0; i < kKills; ++i) {
        run_and_kill({"log", folder}, random);
    }
    DeviceSettings slot;
    slot.comport = "COM3";
    slot.baudrate = 9600;
    const QByteArray entry =
        error_log_entry(LogPrefix::PollFailed, "2024-03-05 14:07:09", slot, kVictimError);
    QByteArray all;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        QFile f(folder + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        all += f.readAll();
    }
    ASSERT_GT(all.size(), entry.size());
    const qsizetype whole = all.size() / entry.size();
    for (qsizetype k = 0; k < whole; ++k) {
        ASSERT_EQ(all.mid(k * entry.size(), entry.size()), entry) << "entry " << k;
    }
    const QByteArray rest = all.mid(whole * entry.size());
    EXPECT_TRUE(entry.startsWith(rest)) << "only the last entry may be cut short";
}

}  // namespace
