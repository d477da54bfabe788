#pragma once

#include "common/expected.h"

#include <QByteArray>
#include <QNetworkAccessManager>

// HTTP GET as this program uses it: the whole body or a description of what went wrong.
// The status is not looked at; any complete answer counts.
class HttpClient {
  public:
    struct Limits {
        int timeout_ms = 5000;      // connecting, and each wait for data
        int total_ms = 30000;       // the whole request
        qint64 max_body = 1 << 20;  // a larger body counts as a failed request
    };
    virtual ~HttpClient() = default;
    virtual Expected<QByteArray> get(const QByteArray& url) = 0;
};

class QtHttpClient : public HttpClient {
  public:
    explicit QtHttpClient(Limits limits) : limits_(limits) {}
    Expected<QByteArray> get(const QByteArray& url) override;

  private:
    Limits limits_;
    QNetworkAccessManager manager_;
};
