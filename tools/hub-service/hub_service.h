#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

// A local stand-in for the web service: enrolment, the two upload endpoints, a status page.
//
// It speaks just enough HTTP/1.1 itself, on QTcpServer, rather than through QAbstractHttpServer:
// that one reads every byte a client sends into its request before any handler runs, so a long
// request line or a large body is buffered whole before anything can refuse it. Here the bytes
// are counted as they arrive and a request over a bound is answered and its rest discarded.
class HubService : public QObject {
    Q_OBJECT
  public:
    // Refuse: nobody listens. Error500: every answer is 500. Late: answers after late_ms.
    // Never: accepts the request and never answers. Huge: a 200 whose body is over 1 MiB.
    // Cut: headers announcing 100 bytes, then 13 of them, then the connection closes.
    // Redirect: a 302 to the redirect port, where whatever arrives is recorded as "redirected".
    enum class Failure { None, Refuse, Error500, Late, Never, Huge, Cut, Redirect };

    struct Limits {
        qsizetype longest_request_line = 8 * 1024;  // else 414
        qsizetype longest_head = 16 * 1024;         // request line and headers, else 431
        qsizetype longest_body = 4 * 1024;          // else 413; the service takes only GET
        int request_timeout_ms = 5000;  // a connection must bring a whole request by then
        int most_connections = 64;      // one more is answered 503 and closed
    };

    // One upload as received, and what the service did with it: "200", "500", "late", "none"
    // (never answered), "huge", "cut", "302", or "redirected" (arrived on the redirect port).
    struct Upload {
        QString endpoint;  // primary or secondary
        QString id;
        QString value;
        QString answer;
    };

    static constexpr qsizetype kHugeBody = 1024 * 1024 + 1024;

    HubService(const QString& database, QObject* parent = nullptr);
    ~HubService() override;
    bool open_database();
    QString database_error() const { return db_error_; }

    // Listens on `address`:`port` and on a second port, `redirect_port` (0: any free one),
    // the target of the redirect fault.
    bool start(const QHostAddress& address, quint16 port, quint16 redirect_port = 0);
    QString listen_error() const { return listen_error_; }
    quint16 port() const { return port_; }
    quint16 redirect_port() const { return redirect_port_; }
    QHostAddress address() const { return address_; }

    void set_failure(Failure failure);
    void set_late_ms(int ms) { late_ms_ = ms; }
    void set_limits(const Limits& limits) { limits_ = limits; }
    const Limits& limits() const { return limits_; }
    int open_connections() const { return int(connections_.size()); }
    static bool parse_failure(const QString& text, Failure* out);

    // A literal address as it stands; a host name resolved, preferring IPv4. Listening on every
    // interface takes an explicit 0.0.0.0 or ::.
    static QHostAddress resolve_address(const QString& text, QString* error);
    // Text for one console line: printable ASCII only, everything else as \xHH of its UTF-8
    // bytes, so no value can start a line or reach the terminal as a control sequence.
    // `word` escapes blanks too, for fields that are followed by others.
    static QString console_text(const QString& text, bool word = false);
    static QString upload_line(const Upload& upload);

    std::function<void(const Upload&)> on_upload;
    std::function<void(const QString& mac, int id)> on_enrol;
    std::function<void(const QString&)> on_rejected;

  private:
    class Connection;
    friend class Connection;
    struct Request;
    struct Answer {
        int status = 200;
        QByteArray type = "text/plain";
        QByteArray body;
        QByteArray location;
    };

    void accept_from(QTcpServer* server, bool redirect_target);
    void respond(Connection* connection, const Request& request);
    Answer route(const Request& request, const QString& answer_kind);
    Answer enrol(const QString& mac);
    Answer upload(const QString& endpoint, const Request& request, const QString& answer_kind);
    Answer status_page();
    Answer reject(int status, const QString& why, const QByteArray& target);
    void forget(Connection* connection);

    QString connection_;
    QSqlDatabase db_;
    QString db_error_;
    QString listen_error_;
    QHostAddress address_;
    quint16 port_ = 0;
    quint16 redirect_port_ = 0;
    QTcpServer* server_ = nullptr;
    QTcpServer* redirect_server_ = nullptr;
    QList<Connection*> connections_;
    Failure failure_ = Failure::None;
    int late_ms_ = 8000;
    Limits limits_;
};
