// Writes the program's files the way the program does, as fast as it can, until killed:
//   crash_victim config FILE   saves settings A and B in turn, as Register does
//   crash_victim log FOLDER [COUNT]   appends error-log entries, COUNT of them when given
#include "crash_victim.h"
#include "acquisition/error_log.h"
#include "config/ini_store.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QByteArray mode = argv[1];
    const QString path = QString::fromLocal8Bit(argv[2]);
    const quint64 count = argc > 3 ? QByteArray(argv[3]).toULongLong() : 0;
    std::printf("ready\n");
    std::fflush(stdout);
    for (quint64 i = 0; count == 0 || i < count; ++i) {
        if (mode == "config") {
            auto store = IniStore::load(path);
            if (!store)
                return 1;
            const VictimSettings& s = kVictimSettings[i % 2];
            store->ensure_section("DEVICE1");
            store->set("DEVICE1", "comport", s.comport);
            store->set("DEVICE1", "regcode", "");
            if (!store->save(path))
                return 1;
            store->set("DEVICE1", "regcode", s.regcode);
            if (!store->save(path))
                return 1;
        } else {
            DeviceSettings slot;
            slot.comport = "COM3";
            slot.baudrate = 9600;
            append_error_log(
                path, QDate::currentDate(),
                error_log_entry(LogPrefix::PollFailed, "2024-03-05 14:07:09", slot, kVictimError));
        }
    }
    return 0;
}
