/*
 * Fetches a URL with QNetworkAccessManager and waits while the event loop runs, collecting the
 * body as it arrives. Each wait ends on readyRead or finished. The data then available is appended
 * and checked against max_body, and the loop gives up at total_ms. An HTTP error status still
 * yields the body; only a reply with no status at all fails. The connection cache is cleared after
 * every request.
 */
#include "platform/http_client.h"

#include "platform/wait.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

Expected<QByteArray> QtHttpClient::get(const QByteArray& encoded) {
    using Result = Expected<QByteArray>;
    const QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.scheme() != QLatin1String("http")) {
        return Result::failure(
            QStringLiteral("cannot use the address %1").arg(QString::fromUtf8(encoded)));
    }
    QNetworkRequest request(url);
    // Qt's transfer time-out covers each stall in data. When it runs out, Qt aborts the reply with
    // OperationCanceledError, which is reported below as no answer.
    request.setTransferTimeout(limits_.timeout_ms);
    std::unique_ptr<QNetworkReply> reply(manager_.get(request));

    QByteArray body;
    QString failure;
    const QString too_large = QStringLiteral("the answer from %1 is larger than %2 bytes")
                                  .arg(url.host())
                                  .arg(limits_.max_body);
    QElapsedTimer clock;
    clock.start();
    while (!reply->isFinished()) {
        const int left = limits_.total_ms - int(clock.elapsed());
        if (left <= 0) {
            failure = QStringLiteral("no complete answer from %1 within %2 s")
                          .arg(url.host())
                          .arg(limits_.total_ms / 1000.0);
            break;
        }
        // A new Wait and new connections each round, disconnected afterwards, so a late signal
        // never wakes a Wait that no longer exists.
        Wait w;
        auto f = QObject::connect(reply.get(), &QNetworkReply::finished, [&w] { w.wake(); });
        auto r = QObject::connect(reply.get(), &QNetworkReply::readyRead, [&w] { w.wake(); });
        w.run(left);
        QObject::disconnect(f);
        QObject::disconnect(r);
        if (reply->isOpen()) {
            body += reply->readAll();
        }
        if (body.size() > limits_.max_body) {
            failure = too_large;
            break;
        }
    }
    if (failure.isEmpty()) {
        if (reply->isOpen()) {
            body += reply->readAll();
        }
        if (body.size() > limits_.max_body) {
            failure = too_large;
        } else if (reply->error() != QNetworkReply::NoError &&
                   reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull()) {
            // No HTTP answer at all; an error status is still a completed request.
            failure = reply->error() == QNetworkReply::OperationCanceledError
                          ? QStringLiteral("no answer from %1 within %2 s")
                                .arg(url.authority())
                                .arg(limits_.timeout_ms / 1000.0)
                          : reply->errorString();
        }
    }
    // When the loop gave up early, the reply is aborted before it is deleted.
    if (!reply->isFinished()) {
        reply->abort();
    }
    reply.reset();
    // Connections are not kept between requests.
    manager_.clearConnectionCache();
    if (!failure.isEmpty()) {
        return Result::failure(failure);
    }
    return body;
}
