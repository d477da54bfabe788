// Any bytes as config.ini or endpoints.ini: either an error naming the file, or a store whose
// saved text reads back to the same store.
#include "config/device_settings.h"
#include "config/ini_store.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        QString::fromLocal8Bit(reinterpret_cast<const char*>(data), qsizetype(size));
    auto store = IniStore::parse(text, QStringLiteral("config.ini"));
    if (!store) {
        if (!store.error().startsWith(QStringLiteral("config.ini")))
            std::abort();
        return 0;
    }
    (void)read_device_settings(*store, QStringLiteral("DEVICE1"));
    (void)store->get(QStringLiteral("endpoints"), QStringLiteral("rest_server2"));
    auto again =
        IniStore::parse(QString::fromLocal8Bit(store->text()), QStringLiteral("config.ini"));
    if (!again || again->text() != store->text())
        std::abort();
    return 0;
}
