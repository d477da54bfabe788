#pragma once

#include "common/expected.h"

#include <QByteArray>

#include <memory>

// HTTP GET as this program uses it. A status line received and the body read to its end is a
// completed request whatever the status; so is a body beyond `max_body` (the service answered,
// the rest is not read). A refusal, a time-out, no status line, or a body cut short before its
// announced end is a failure with its description.
class HttpTransport {
  public:
    struct Limits {
        int timeout_ms = 5000;      // connecting, and each wait for data
        int total_ms = 30000;       // the whole request
        qint64 max_body = 1 << 20;  // the body is cut here
        int inline_ms = 0;          // how long to drive it on its own sockets first
    };
    struct Answer {
        int status = 0;
        QByteArray body;
        bool truncated = false;  // the body went beyond max_body
    };

    virtual ~HttpTransport() = default;
    // `url` is already percent-encoded: "http://host[:port]/path?query".
    virtual Expected<Answer> get(const QByteArray& url, const Limits& limits) = 0;
};

// libcurl, driven from the Qt event loop: the window keeps painting, user input waits.
// Each request on a fresh connection that is closed afterwards; redirects are not followed;
// the request carries curl's defaults only ("GET <target> HTTP/1.1", Host, Accept: */*).
std::shared_ptr<HttpTransport> curl_transport();
