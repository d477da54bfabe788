#pragma once

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QSqlDatabase>
#include <QString>

#include <functional>

class QHttpServerRequest;
class QTcpSocket;

// A local stand-in for the web service: enrolment, the two upload endpoints, a status page.
class HubService : public QAbstractHttpServer {
    Q_OBJECT
  public:
    enum class Failure { None, Refuse, Error500, Late, Never };

    HubService(const QString& database, QObject* parent = nullptr);
    ~HubService() override;
    bool open_database();
    QString database_error() const { return db_error_; }

    bool start(const QHostAddress& address, quint16 port);
    quint16 port() const { return port_; }

    void set_failure(Failure failure);
    void set_late_ms(int ms) { late_ms_ = ms; }
    static bool parse_failure(const QString& text, Failure* out);

    // Each accepted upload, for the console: endpoint, ID, XVALUE.
    std::function<void(const QString&, const QString&, const QString&)> on_upload;
    std::function<void(const QString&, int)> on_enrol;
    std::function<void(const QString&)> on_rejected;

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

  private:
    struct Answer {
        int status = 200;
        QByteArray type = "text/plain";
        QByteArray body;
    };
    Answer route(const QHttpServerRequest& request);
    Answer enrol(const QString& mac);
    Answer upload(const QString& endpoint, const QHttpServerRequest& request);
    Answer status_page();
    Answer reject(int status, const QString& why, const QHttpServerRequest& request);

    QString connection_;
    QSqlDatabase db_;
    QString db_error_;
    QHostAddress address_;
    quint16 port_ = 0;
    Failure failure_ = Failure::None;
    int late_ms_ = 8000;
};
