/*
 * Builds the web-service addresses: compiled-in defaults, each replaceable at build time through
 * the ORVEL_DEFAULT_REST_* macros, then replaced key by key from the optional [endpoints] section
 * of an INI file read through IniStore. Each value read is checked by why_unusable before it
 * replaces a default, and the first unusable value fails the whole load.
 */
#include "config/endpoints.h"

#include "config/ini_store.h"

#ifndef ORVEL_DEFAULT_REST_SERVER
#define ORVEL_DEFAULT_REST_SERVER "127.0.0.1"
#endif
#ifndef ORVEL_DEFAULT_REST_SERVER2
#define ORVEL_DEFAULT_REST_SERVER2 "127.0.0.1:8089/orvel/Orvel.aspx"
#endif
#ifndef ORVEL_DEFAULT_REST_SERVER3
#define ORVEL_DEFAULT_REST_SERVER3 "127.0.0.1:8089"
#endif

// rest_port is not set here, so it keeps the struct's own default.
Endpoints built_in_endpoints() {
    Endpoints e;
    e.rest_server = QStringLiteral(ORVEL_DEFAULT_REST_SERVER);
    e.rest_server2 = QStringLiteral(ORVEL_DEFAULT_REST_SERVER2);
    e.rest_server3 = QStringLiteral(ORVEL_DEFAULT_REST_SERVER3);
    return e;
}

namespace {
// Returns an empty text when the value passes; otherwise it returns the reason, which
// load_endpoints quotes in its error.
QString why_unusable(const QString& value) {
    if (value.contains(QLatin1String("://"))) {
        return QStringLiteral("it starts with a scheme; write the host without \"http://\"");
    }
    for (QChar c : value) {
        if (c.isSpace()) {
            return QStringLiteral("it holds a blank");
        }
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return QStringLiteral("it holds a control character");
        }
    }
    return {};
}
}  // namespace

Expected<Endpoints> load_endpoints(const QString& path, const Endpoints& defaults) {
    auto store = IniStore::load(path);
    if (!store) {
        return Expected<Endpoints>::failure(store.error());
    }
    Endpoints e = defaults;
    const QString section = QStringLiteral("endpoints");
    const struct {
        const char* key;
        QString Endpoints::*field;
    } keys[] = {{"rest_server", &Endpoints::rest_server},
                {"rest_port", &Endpoints::rest_port},
                {"rest_server2", &Endpoints::rest_server2},
                {"rest_server3", &Endpoints::rest_server3}};
    for (const auto& k : keys) {
        auto v = store->get(section, QLatin1String(k.key));
        // A missing section or key is not an error: get fails and the default stays.
        if (!v) {
            continue;
        }
        if (const QString why = why_unusable(*v); !why.isEmpty()) {
            return Expected<Endpoints>::failure(QStringLiteral("%1: %2 = %3 cannot be used: %4")
                                                    .arg(path, QLatin1String(k.key), *v, why));
        }
        e.*k.field = *v;
    }
    return e;
}
