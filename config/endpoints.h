#pragma once

#include "common/expected.h"

#include <QString>

inline constexpr const char* rest_SP_reg_ORVEL = "SP_reg_ORVEL";
inline constexpr const char* rest_SP_POST_ORVEL = "SP_POST_ORVEL";

// Where the web service is; fixed for a deployment, the program never writes them.
struct Endpoints {
    QString rest_server;                         // enrolment server host
    QString rest_port = QStringLiteral("8089");  // its port
    QString rest_server2;                        // primary upload endpoint, with its path
    QString rest_server3;                        // secondary upload server, no path
};

// The values the build was configured with.
Endpoints built_in_endpoints();

// The optional [endpoints] section of `path`; a missing file or key keeps `defaults`.
// A value is a host with an optional port and path, without "http://": a scheme, a blank
// or a control character is refused naming the key, since every request would fail.
Expected<Endpoints> load_endpoints(const QString& path, const Endpoints& defaults);
