#include "hub_service.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <memory>

namespace {
constexpr qsizetype kLongestTarget = 8192;
const char* const kEnrolPath = "/datasnap/rest/TQxDataModule/spjson/SP_reg_ORVEL";
}  // namespace

HubService::HubService(const QString& database, QObject* parent)
    : QAbstractHttpServer(parent), connection_(QUuid::createUuid().toString()) {
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db_.setDatabaseName(database);
}

HubService::~HubService() {
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
}

bool HubService::open_database() {
    if (!db_.open()) {
        db_error_ = db_.lastError().text();
        return false;
    }
    QSqlQuery q(db_);
    for (const char* sql :
         {"CREATE TABLE IF NOT EXISTS enrolments (mac TEXT PRIMARY KEY, reg_id INTEGER UNIQUE)",
          "CREATE TABLE IF NOT EXISTS uploads (at TEXT, endpoint TEXT, id TEXT, xvalue TEXT)"}) {
        if (!q.exec(QString::fromLatin1(sql))) {
            db_error_ = q.lastError().text();
            return false;
        }
    }
    return true;
}

bool HubService::start(const QHostAddress& address, quint16 port) {
    address_ = address;
    port_ = listen(address, port);
    return port_ != 0;
}

bool HubService::parse_failure(const QString& text, Failure* out) {
    static const QHash<QString, Failure> names = {{"none", Failure::None},
                                                  {"refuse", Failure::Refuse},
                                                  {"500", Failure::Error500},
                                                  {"late", Failure::Late},
                                                  {"never", Failure::Never}};
    if (!names.contains(text))
        return false;
    *out = names[text];
    return true;
}

void HubService::set_failure(Failure failure) {
    failure_ = failure;
    // Refusing means nobody listens on the port; coming back listens on the same one.
    for (QTcpServer* server : servers()) {
        if (failure == Failure::Refuse && server->isListening()) {
            server->close();
        } else if (failure != Failure::Refuse && !server->isListening()) {
            server->listen(address_, port_);
        }
    }
}

HubService::Answer HubService::reject(int status, const QString& why,
                                      const QHttpServerRequest& request) {
    if (on_rejected) {
        on_rejected(QStringLiteral("%1 %2: %3")
                        .arg(status)
                        .arg(QString::fromLatin1(request.url().toEncoded().left(200)), why));
    }
    return {status, "text/plain", why.toUtf8()};
}

HubService::Answer HubService::enrol(const QString& mac) {
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("SELECT reg_id FROM enrolments WHERE mac = ?"));
    q.addBindValue(mac);
    int id = 0;
    if (q.exec() && q.next()) {
        id = q.value(0).toInt();
    } else {
        QSqlQuery next(db_);
        next.exec(QStringLiteral("SELECT COALESCE(MAX(reg_id), 100) + 1 FROM enrolments"));
        id = next.next() ? next.value(0).toInt() : 101;
        QSqlQuery insert(db_);
        insert.prepare(QStringLiteral("INSERT INTO enrolments (mac, reg_id) VALUES (?, ?)"));
        insert.addBindValue(mac);
        insert.addBindValue(id);
        if (!insert.exec()) {
            return {500, "text/plain", insert.lastError().text().toUtf8()};
        }
    }
    if (on_enrol)
        on_enrol(mac, id);
    QJsonObject row;
    row.insert(QStringLiteral("REG_id"), id);
    return {200, "application/json", QJsonDocument(QJsonArray{row}).toJson(QJsonDocument::Compact)};
}

HubService::Answer HubService::upload(const QString& endpoint, const QHttpServerRequest& request) {
    const QUrlQuery query = request.query();
    for (const char* key : {"type", "ID", "XVALUE"}) {
        if (!query.hasQueryItem(QString::fromLatin1(key))) {
            return reject(400, QStringLiteral("missing %1").arg(QLatin1String(key)), request);
        }
    }
    const QString id = query.queryItemValue(QStringLiteral("ID"), QUrl::FullyDecoded);
    const QString value = query.queryItemValue(QStringLiteral("XVALUE"), QUrl::FullyDecoded);
    QSqlQuery insert(db_);
    insert.prepare(
        QStringLiteral("INSERT INTO uploads (at, endpoint, id, xvalue) VALUES (?, ?, ?, ?)"));
    insert.addBindValue(QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    insert.addBindValue(endpoint);
    insert.addBindValue(id);
    insert.addBindValue(value);
    if (!insert.exec()) {
        return {500, "text/plain", insert.lastError().text().toUtf8()};
    }
    if (on_upload)
        on_upload(endpoint, id, value);
    return {200, "text/plain", "OK"};
}

HubService::Answer HubService::status_page() {
    QSqlQuery q(db_);
    q.exec(QStringLiteral(
        "SELECT u.id, u.endpoint, u.xvalue, u.at FROM uploads u "
        "JOIN (SELECT id, endpoint, MAX(rowid) AS last FROM uploads GROUP BY id, endpoint) m "
        "ON u.rowid = m.last ORDER BY u.id, u.endpoint"));
    QString rows;
    while (q.next()) {
        rows +=
            QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>\n")
                .arg(q.value(0).toString().toHtmlEscaped(), q.value(1).toString().toHtmlEscaped(),
                     q.value(2).toString().toHtmlEscaped(), q.value(3).toString().toHtmlEscaped());
    }
    const QString page =
        QStringLiteral(
            "<!doctype html><html><head><meta charset=\"utf-8\">"
            "<meta http-equiv=\"refresh\" content=\"1\"><title>ORVEL hub service</title>"
            "</head><body><h1>Latest readings</h1><table border=\"1\">"
            "<tr><th>ID</th><th>endpoint</th><th>XVALUE</th><th>received</th></tr>\n") +
        rows + QStringLiteral("</table></body></html>\n");
    return {200, "text/html; charset=utf-8", page.toUtf8()};
}

HubService::Answer HubService::route(const QHttpServerRequest& request) {
    const QByteArray target = request.url().toEncoded();
    if (target.size() > kLongestTarget) {
        return reject(414, QStringLiteral("request target too long"), request);
    }
    if (request.method() != QHttpServerRequest::Method::Get) {
        return reject(405, QStringLiteral("only GET"), request);
    }
    const QString path = request.url().path();
    if (path == QLatin1String(kEnrolPath)) {
        const QUrlQuery query = request.query();
        if (!query.hasQueryItem(QStringLiteral("MAC_NO"))) {
            return reject(400, QStringLiteral("missing MAC_NO"), request);
        }
        return enrol(query.queryItemValue(QStringLiteral("MAC_NO"), QUrl::FullyDecoded));
    }
    if (path == QLatin1String("/orvel/Orvel.aspx")) {
        return upload(QStringLiteral("primary"), request);
    }
    if (path == QLatin1String("/")) {
        return upload(QStringLiteral("secondary"), request);
    }
    if (path == QLatin1String("/status")) {
        return status_page();
    }
    return reject(404, QStringLiteral("unknown path"), request);
}

bool HubService::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const bool status = request.url().path() == QLatin1String("/status");
    if (failure_ == Failure::Never && !status) {
        return true;  // keep the connection open and never say a word
    }
    const Answer answer = failure_ == Failure::Error500 && !status
                              ? Answer{500, "text/plain", "Internal Server Error"}
                              : route(request);
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    QPointer<QTcpSocket> alive(socket);
    auto send = [responder, alive, answer] {
        if (alive) {
            responder->write(answer.body, answer.type,
                             static_cast<QHttpServerResponder::StatusCode>(answer.status));
        }
    };
    if (failure_ == Failure::Late && !status) {
        QTimer::singleShot(late_ms_, this, send);
    } else {
        send();
    }
    return true;
}

void HubService::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}
