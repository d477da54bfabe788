/*
 * Runs a small HTTP/1 server that records enrolments and readings in an SQLite database, can
 * inject a chosen failure into its answers, and serves a status page with charts. Each accepted
 * socket becomes a Connection that reads request heads within the Limits, drops any body, and
 * hands the request to respond. respond picks an answer for the current Failure, usually through
 * route, which dispatches to enrol, upload, status_page or reject. A second listening server
 * accepts connections that never see a failure and whose uploads are stored as "redirected"; the
 * Redirect failure points clients at it with a 302. The on_enrol, on_upload and on_rejected
 * callbacks report events, and the tables exist only after open_database succeeds.
 */
#include "hub_service.h"

#include <QDateTime>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <limits>

namespace {
const char* const kEnrolPath = "/datasnap/rest/TQxDataModule/spjson/SP_reg_ORVEL";
// After an answer that closes the connection, what the client still sends is read and
// dropped for this long: closing with unread bytes makes the kernel send a reset, which can
// destroy the answer before the client has read it.
constexpr int kLingerMs = 1000;
// Readings plotted per code and endpoint; the window query in status_page keeps this many of the
// newest.
constexpr int kPlotPoints = 60;
// At most this many non-numeric readings are listed under each code's chart.
constexpr int kListedTexts = 8;

// Unknown codes get a generic phrase so the status line still has its three parts.
QByteArray reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
    }
    return "Status";
}

// The length is passed apart from any body so send_cut can announce more bytes than it writes. For
// example (404, "text/plain", 12, true) gives "HTTP/1.1 404 Not Found", the two content headers
// and "Connection: close", ending with a blank line; Location appears only when given.
QByteArray answer_head(int status, const QByteArray& type, qint64 length, bool close,
                       const QByteArray& location = {}) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    head += "Content-Type: " + type + "\r\nContent-Length: " + QByteArray::number(length) + "\r\n";
    if (!location.isEmpty())
        head += "Location: " + location + "\r\n";
    head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    return head;
}

// The two upload paths; an empty result means "not an upload path", a test that both route and
// respond rely on.
QString endpoint_of(const QString& path) {
    if (path == QLatin1String("/orvel/Orvel.aspx"))
        return QStringLiteral("primary");
    if (path == QLatin1String("/"))
        return QStringLiteral("secondary");
    return {};
}
}  // namespace

// A parsed head. target keeps the raw bytes for the redirect Location and for reject's report;
// keep_alive starts from the HTTP version and the Connection header can override it.
struct HubService::Request {
    QByteArray method;
    QByteArray target;
    QUrl url;
    bool keep_alive = true;
};

// One client connection: reads requests within the limits, hands each whole one to the
// service, writes its answer, and keeps the connection for the next request or closes it.
class HubService::Connection : public QObject {
  public:
    // Takes ownership of the socket by reparenting it, starts the head timer and pumps at once,
    // since bytes may have arrived before readyRead was connected.
    Connection(HubService* service, QTcpSocket* socket, bool redirect_target)
        : QObject(service), service_(service), socket_(socket), redirect_target_(redirect_target) {
        socket_->setParent(this);
        // Qt's own buffer stops taking bytes from the kernel at this size.
        socket_->setReadBufferSize(service_->limits_.longest_head + 1);
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { on_timeout(); });
        connect(socket_, &QTcpSocket::readyRead, this, [this] { pump(); });
        connect(socket_, &QTcpSocket::disconnected, this, [this] { gone(); });
        ready_for_request();
        pump();
    }
    // Connections from the redirect server; respond answers them normally and set_failure never
    // drops them.
    bool redirect_target() const { return redirect_target_; }

    // The head announces the body's real size and closes exactly when the request did not ask to
    // keep the connection.
    void send(const Answer& answer, bool keep_alive) {
        write_answer(answer_head(answer.status, answer.type, answer.body.size(), !keep_alive,
                                 answer.location) +
                         answer.body,
                     keep_alive);
    }
    // The head promises 100 bytes but at most 13 follow before a graceful close, so the client
    // sees a short body. Closed makes any later write_answer a no-op and stops pump.
    void send_cut(const QByteArray& body) {
        socket_->write(answer_head(200, "text/plain", 100, true) + body.left(13));
        state_ = State::Closed;
        socket_->disconnectFromHost();
    }
    void hold() { state_ = State::Busy; }  // keeps the connection, says nothing
    // Closes at once, discarding unsent output, with no answer.
    void drop() { socket_->abort(); }

  private:
    // Head reads a head; Body drops its body; Busy waits for the service's answer or holds
    // forever; Lingering drains input after a closing answer; Closed ignores everything.
    enum class State { Head, Body, Busy, Lingering, Closed };

    // The timer restarts for each request, so request_timeout_ms counts from the end of the
    // previous answer and also bounds idle keep-alive time.
    void ready_for_request() {
        state_ = State::Head;
        timer_.start(service_->limits_.request_timeout_ms);
    }

    // The Closed guard covers answers that arrive after the connection was cut or timed out, such
    // as a Late answer.
    void write_answer(const QByteArray& bytes, bool keep_alive) {
        if (state_ == State::Closed)
            return;
        socket_->write(bytes);
        if (keep_alive) {
            ready_for_request();
            // Bytes of a next request may already wait.
            QTimer::singleShot(0, this, [this] { pump(); });
        } else {
            // Input is drained for kLingerMs before closing, so unread bytes do not turn the close
            // into a reset.
            state_ = State::Lingering;
            timer_.start(kLingerMs);
            pump();
        }
    }

    // Reports the raw target, or the first 200 bytes of input when no head was parsed. The buffer
    // is cleared so leftovers are never parsed as a request, and every refusal closes the
    // connection; reject's own answer is unused, the same text is sent here.
    void refuse(int status, const QString& why) {
        service_->reject(status, why,
                         pending_.target.isEmpty() ? buffer_.left(200) : pending_.target);
        buffer_.clear();
        write_answer(answer_head(status, "text/plain", why.toUtf8().size(), true) + why.toUtf8(),
                     false);
    }

    // A partial head or an unfinished body gets 408; an idle connection waiting for a head closes
    // silently; Busy has no case, so held connections stay open.
    void on_timeout() {
        if (state_ == State::Lingering) {
            state_ = State::Closed;
            socket_->disconnectFromHost();
        } else if ((state_ == State::Head && !buffer_.isEmpty()) || state_ == State::Body) {
            refuse(408, QStringLiteral("request not complete within %1 ms")
                            .arg(service_->limits_.request_timeout_ms));
        } else if (state_ == State::Head) {
            state_ = State::Closed;
            socket_->disconnectFromHost();
        }
    }

    // Reads and throws away up to most bytes of what is already available, in 16 KiB chunks,
    // without waiting for more.
    void discard_input(qint64 most) {
        char scratch[16384];
        while (most > 0 && socket_->bytesAvailable() > 0) {
            const qint64 n = socket_->read(scratch, std::min<qint64>(most, sizeof scratch));
            if (n <= 0)
                return;
            most -= n;
        }
    }

    // Runs the state machine until it needs more bytes or waits on the service. Body bytes are
    // consumed first from the buffer, where they land when they follow the head in one read, then
    // straight from the socket, so bytes after the body stay queued for the next request.
    void pump() {
        const Limits& limits = service_->limits_;
        for (;;) {
            switch (state_) {
                case State::Busy:
                case State::Closed:
                    return;
                case State::Lingering:
                    discard_input(std::numeric_limits<qint64>::max());
                    return;
                case State::Head: {
                    if (take_head())
                        continue;
                    // The buffer never grows past longest_head + 1: with a limit of 8192 and 8000
                    // bytes held, room is 193.
                    const qint64 room = limits.longest_head + 1 - buffer_.size();
                    if (room <= 0 || socket_->bytesAvailable() <= 0)
                        return;
                    buffer_ += socket_->read(room);
                    continue;
                }
                case State::Body: {
                    const qint64 from_buffer = std::min<qint64>(body_left_, buffer_.size());
                    buffer_.remove(0, from_buffer);
                    body_left_ -= from_buffer;
                    const qint64 before = socket_->bytesAvailable();
                    discard_input(body_left_);
                    // Counts what discard_input actually read, which may be less than body_left_.
                    body_left_ -= before - socket_->bytesAvailable();
                    if (body_left_ > 0)
                        return;
                    // Stopped so a held or late answer is not cut off by a 408.
                    timer_.stop();
                    state_ = State::Busy;
                    service_->respond(this, pending_);
                    // If respond answered with keep-alive the state is Head again and a pipelined
                    // request is parsed; after hold or a Late answer it is Busy and the loop
                    // returns.
                    continue;
                }
            }
        }
    }

    // Takes one request head out of the buffer: true when the state moved on.
    bool take_head() {
        // line_end counts the bytes before the first newline, a trailing CR included, so the
        // request line limit is enforced before the whole head has arrived.
        const Limits& limits = service_->limits_;
        const qsizetype line_end = buffer_.indexOf('\n');
        if ((line_end < 0 && buffer_.size() > limits.longest_request_line) ||
            line_end > limits.longest_request_line) {
            refuse(414, QStringLiteral("request line longer than %1 bytes")
                            .arg(limits.longest_request_line));
            return true;
        }
        // The head ends at the first blank line, CRLF CRLF or bare LF LF, whichever comes first;
        // head_size includes the terminator. For "GET / HTTP/1.1\n\n" the bare end is at 14 and
        // head_size is 16.
        qsizetype head_end = buffer_.indexOf("\r\n\r\n");
        qsizetype head_size = head_end + 4;
        if (const qsizetype bare = buffer_.indexOf("\n\n");
            bare >= 0 && (head_end < 0 || bare < head_end)) {
            head_end = bare;
            head_size = bare + 2;
        }
        // Because pump caps the buffer at longest_head + 1 bytes, the first test fires as soon as
        // one byte past the limit arrives without a head end.
        if ((head_end < 0 && buffer_.size() > limits.longest_head) ||
            head_size > limits.longest_head) {
            refuse(431,
                   QStringLiteral("request head longer than %1 bytes").arg(limits.longest_head));
            return true;
        }
        if (head_end < 0)
            return false;
        // Lines split on LF keep their CR, which trimmed() removes later. The head leaves the
        // buffer before parsing, so pipelined bytes remain.
        const QList<QByteArray> lines = buffer_.left(head_end).split('\n');
        buffer_.remove(0, head_size);
        pending_ = Request{};
        // Split on single spaces, so "GET  / HTTP/1.1" with two spaces yields four words and a
        // 400.
        const QList<QByteArray> words = lines[0].trimmed().split(' ');
        if (words.size() != 3 || !words[2].startsWith("HTTP/1.")) {
            refuse(400, QStringLiteral("not an HTTP/1 request line"));
            return true;
        }
        pending_.method = words[0];
        pending_.target = words[1];
        pending_.url = QUrl::fromEncoded(words[1]);
        // Only exactly HTTP/1.1 keeps the connection by default; HTTP/1.0 closes unless a
        // Connection header says keep-alive.
        pending_.keep_alive = words[2] == "HTTP/1.1";
        qint64 length = 0;
        // Lines without a colon are skipped, and a later Connection or Content-Length header
        // overrides an earlier one.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (name == "connection") {
                if (value.toLower() == "close")
                    pending_.keep_alive = false;
                else if (value.toLower() == "keep-alive")
                    pending_.keep_alive = true;
            } else if (name == "transfer-encoding") {
                // Body length can only come from Content-Length, so any transfer coding is
                // refused.
                refuse(501, QStringLiteral("no transfer codings"));
                return true;
            } else if (name == "content-length") {
                bool ok = false;
                length = value.toLongLong(&ok);
                if (!ok || length < 0) {
                    refuse(400, QStringLiteral("bad Content-Length"));
                    return true;
                }
            }
        }
        // A zero length still passes through Body, which then has nothing to drop and responds at
        // once.
        if (length > limits.longest_body) {
            refuse(413, QStringLiteral("body longer than %1 bytes").arg(limits.longest_body));
            return true;
        }
        body_left_ = length;
        state_ = State::Body;
        return true;
    }

    // The flag keeps forget and deleteLater to one call; deletion is deferred because this runs
    // inside the socket's signal.
    void gone() {
        if (forgotten_)
            return;
        forgotten_ = true;
        state_ = State::Closed;
        timer_.stop();
        service_->forget(this);
        deleteLater();
    }

    HubService* service_;
    QTcpSocket* socket_;
    bool redirect_target_;
    QTimer timer_;
    State state_ = State::Head;
    // Bytes read but not yet consumed; pump keeps it at most longest_head + 1.
    QByteArray buffer_;
    // Body bytes of the current request still to drop.
    qint64 body_left_ = 0;
    Request pending_;
    bool forgotten_ = false;
};

// A fresh UUID names the Qt SQL connection, so several services never share one; the file is not
// opened until open_database.
HubService::HubService(const QString& database, QObject* parent)
    : QObject(parent), connection_(QUuid::createUuid().toString()) {
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db_.setDatabaseName(database);
}

HubService::~HubService() {
    // Connections are children; they must not call back into a half-destroyed service.
    for (Connection* c : std::as_const(connections_)) {
        // Each connection is deleted here, before the service's members go away, rather than left
        // to QObject's parent cleanup.
        c->disconnect();
        delete c;
    }
    connections_.clear();
    db_.close();
    // The handle is released first because Qt's removeDatabase expects no QSqlDatabase copy to
    // still use the connection.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
}

// Opens the file and creates both tables; on failure the reason is kept in db_error_. mac is the
// enrolments key and reg_id is unique.
bool HubService::open_database() {
    if (!db_.open()) {
        db_error_ = db_.lastError().text();
        return false;
    }
    QSqlQuery q(db_);
    for (const char* sql :
         {"CREATE TABLE IF NOT EXISTS enrolments (mac TEXT PRIMARY KEY, reg_id INTEGER UNIQUE)",
          "CREATE TABLE IF NOT EXISTS uploads (at TEXT, endpoint TEXT, id TEXT, xvalue TEXT, "
          "answer TEXT)"}) {
        if (!q.exec(QString::fromLatin1(sql))) {
            db_error_ = q.lastError().text();
            return false;
        }
    }
    // A file from before answers were recorded; fails harmlessly when the column is there.
    q.exec(QStringLiteral("ALTER TABLE uploads ADD COLUMN answer TEXT"));
    return true;
}

// A literal address is used as given; otherwise a blocking lookup runs and an IPv4 result is
// preferred over the first one. error must point somewhere, since both failures write through it.
QHostAddress HubService::resolve_address(const QString& text, QString* error) {
    const QString name = text.trimmed();
    if (name.isEmpty()) {
        *error = QStringLiteral("no address given");
        return {};
    }
    QHostAddress literal;
    if (literal.setAddress(name))
        return literal;
    const QHostInfo info = QHostInfo::fromName(name);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        *error = QStringLiteral("cannot resolve %1: %2").arg(name, info.errorString());
        return {};
    }
    for (const QHostAddress& a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a;
    }
    return info.addresses().first();
}

// Port numbers are read back from the servers, so passing 0 lets the system choose. If the
// redirect server cannot listen, the main server is closed too. Under Refuse the main port is
// bound first so its number is known, then closed, so set_failure can reopen that same port.
bool HubService::start(const QHostAddress& address, quint16 port, quint16 redirect_port) {
    if (address.isNull()) {
        listen_error_ = QStringLiteral("no address to listen on");
        return false;
    }
    address_ = address;
    server_ = new QTcpServer(this);
    redirect_server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, [this] { accept_from(server_, false); });
    connect(redirect_server_, &QTcpServer::newConnection, this,
            [this] { accept_from(redirect_server_, true); });
    if (!server_->listen(address, port)) {
        listen_error_ = server_->errorString();
        return false;
    }
    if (!redirect_server_->listen(address, redirect_port)) {
        listen_error_ = QStringLiteral("redirect port: ") + redirect_server_->errorString();
        server_->close();
        return false;
    }
    port_ = server_->serverPort();
    redirect_port_ = redirect_server_->serverPort();
    if (failure_ == Failure::Refuse)
        server_->close();
    return true;
}

// An unknown name returns false and leaves *out unchanged.
bool HubService::parse_failure(const QString& text, Failure* out) {
    static const QHash<QString, Failure> names = {
        {"none", Failure::None}, {"refuse", Failure::Refuse},    {"500", Failure::Error500},
        {"late", Failure::Late}, {"never", Failure::Never},      {"huge", Failure::Huge},
        {"cut", Failure::Cut},   {"redirect", Failure::Redirect}};
    if (!names.contains(text))
        return false;
    *out = names[text];
    return true;
}

// Before start only the value is stored; start then applies Refuse.
void HubService::set_failure(Failure failure) {
    failure_ = failure;
    if (!server_)
        return;
    // Refusing means nobody listens on the port and no connection survives; coming back
    // listens on the same port.
    if (failure == Failure::Refuse && server_->isListening()) {
        server_->close();
        // Iterates a copy because dropping a connection can remove it from connections_ through
        // gone and forget.
        const QList<Connection*> open = connections_;
        for (Connection* c : open) {
            if (!c->redirect_target())
                c->drop();
        }
    } else if (failure != Failure::Refuse && !server_->isListening()) {
        // The result of listen is not checked.
        server_->listen(address_, port_);
    }
}

// Takes every pending socket. The limit counts connections from both servers; a socket over it
// gets a 503 and a close, is never tracked, deletes itself on disconnect and is aborted after
// kLingerMs if the client keeps it open.
void HubService::accept_from(QTcpServer* server, bool redirect_target) {
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        if (connections_.size() >= limits_.most_connections) {
            static const QByteArray busy = "too many connections";
            socket->write(answer_head(503, "text/plain", busy.size(), true) + busy);
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(kLingerMs, socket, [socket] { socket->abort(); });
            if (on_rejected)
                on_rejected(QStringLiteral("503 connection over the limit of %1")
                                .arg(limits_.most_connections));
            continue;
        }
        connections_.append(new Connection(this, socket, redirect_target));
    }
}

void HubService::forget(Connection* connection) {
    connections_.removeOne(connection);
}

// Reports as "status target: why", with the target cut to 200 bytes, and returns a plain-text
// answer without Location.
HubService::Answer HubService::reject(int status, const QString& why, const QByteArray& target) {
    if (on_rejected) {
        on_rejected(QStringLiteral("%1 %2: %3")
                        .arg(status)
                        .arg(QString::fromLatin1(target.left(200)), why));
    }
    return {status, "text/plain", why.toUtf8(), {}};
}

// A known MAC gets its stored id again; a new one gets the highest id plus one, starting at 101 on
// an empty table. For example the first MAC gets 101, a second 102 and the first again 101. A
// failed insert answers 500. on_enrol fires for new and repeated MACs alike, and the answer is
// [{"REG_id":101}].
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
            return {500, "text/plain", insert.lastError().text().toUtf8(), {}};
        }
    }
    if (on_enrol)
        on_enrol(mac, id);
    QJsonObject row;
    row.insert(QStringLiteral("REG_id"), id);
    return {
        200, "application/json", QJsonDocument(QJsonArray{row}).toJson(QJsonDocument::Compact), {}};
}

// type, ID and XVALUE must all be present, but type is not stored. Values are fully
// percent-decoded, the time is local ISO with milliseconds, and answer_kind records what the
// client was sent.
HubService::Answer HubService::upload(const QString& endpoint, const Request& request,
                                      const QString& answer_kind) {
    const QUrlQuery query(request.url);
    for (const char* key : {"type", "ID", "XVALUE"}) {
        if (!query.hasQueryItem(QString::fromLatin1(key))) {
            return reject(400, QStringLiteral("missing %1").arg(QLatin1String(key)),
                          request.target);
        }
    }
    Upload u{endpoint, query.queryItemValue(QStringLiteral("ID"), QUrl::FullyDecoded),
             query.queryItemValue(QStringLiteral("XVALUE"), QUrl::FullyDecoded), answer_kind};
    QSqlQuery insert(db_);
    insert.prepare(QStringLiteral(
        "INSERT INTO uploads (at, endpoint, id, xvalue, answer) VALUES (?, ?, ?, ?, ?)"));
    insert.addBindValue(QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    insert.addBindValue(u.endpoint);
    insert.addBindValue(u.id);
    insert.addBindValue(u.value);
    insert.addBindValue(u.answer);
    if (!insert.exec()) {
        return {500, "text/plain", insert.lastError().text().toUtf8(), {}};
    }
    if (on_upload)
        on_upload(u);
    return {200, "text/plain", "OK", {}};
}

// Only GET is accepted; enrolment needs MAC_NO; unknown paths get 404.
HubService::Answer HubService::route(const Request& request, const QString& answer_kind) {
    if (request.method != "GET") {
        return reject(405, QStringLiteral("only GET"), request.target);
    }
    const QString path = request.url.path();
    if (path == QLatin1String(kEnrolPath)) {
        const QUrlQuery query(request.url);
        if (!query.hasQueryItem(QStringLiteral("MAC_NO"))) {
            return reject(400, QStringLiteral("missing MAC_NO"), request.target);
        }
        return enrol(query.queryItemValue(QStringLiteral("MAC_NO"), QUrl::FullyDecoded));
    }
    if (const QString endpoint = endpoint_of(path); !endpoint.isEmpty()) {
        return upload(endpoint, request, answer_kind);
    }
    if (path == QLatin1String("/status")) {
        return status_page();
    }
    return reject(404, QStringLiteral("unknown path"), request.target);
}

// Redirect-server connections and /status are always answered normally, so the page stays
// reachable under any failure. Refuse only affects listening, so requests that still arrive are
// answered like None.
void HubService::respond(Connection* connection, const Request& request) {
    const QString path = request.url.path();
    const QString endpoint = endpoint_of(path);
    const bool upload_path = !endpoint.isEmpty() && request.method == "GET";
    const bool keep = request.keep_alive;
    if (connection->redirect_target()) {
        connection->send(route(request, QStringLiteral("redirected")), keep);
        return;
    }
    if (path == QLatin1String("/status") || failure_ == Failure::None ||
        failure_ == Failure::Refuse) {
        connection->send(route(request, QStringLiteral("200")), keep);
        return;
    }
    switch (failure_) {
        case Failure::None:
        case Failure::Refuse:
            break;
        case Failure::Error500:
            // The upload is stored with answer "500", but every path under this failure gets a
            // bare 500 without being routed.
            if (upload_path)
                upload(endpoint, request, QStringLiteral("500"));
            connection->send({500, "text/plain", "Internal Server Error", {}}, keep);
            break;
        case Failure::Never:
            if (upload_path)
                upload(endpoint, request, QStringLiteral("none"));
            // No answer is ever written; the timer was stopped in pump, so the connection stays
            // until the client closes it or Refuse drops it.
            connection->hold();
            break;
        case Failure::Late: {
            // Routing happens now, so the upload is stored at once and only the answer waits
            // late_ms_; the QPointer skips sending if the connection has gone.
            const Answer answer = route(request, QStringLiteral("late"));
            QPointer<Connection> alive(connection);
            QTimer::singleShot(late_ms_, this, [alive, answer, keep] {
                if (alive)
                    alive->send(answer, keep);
            });
            break;
        }
        case Failure::Huge: {
            Answer answer = route(request, QStringLiteral("huge"));
            // The body gets a newline and is then padded with spaces to kHugeBody bytes in total.
            answer.body += '\n';
            answer.body += QByteArray(kHugeBody - answer.body.size(), ' ');
            connection->send(answer, keep);
            break;
        }
        case Failure::Cut:
            // The 100 spaces ensure send_cut has at least 13 bytes to write; the upload is stored
            // with answer "cut".
            connection->send_cut(route(request, QStringLiteral("cut")).body + QByteArray(100, ' '));
            break;
        case Failure::Redirect: {
            if (upload_path)
                upload(endpoint, request, QStringLiteral("302"));
            const QHostAddress to =
                address_ == QHostAddress::AnyIPv4 || address_ == QHostAddress::Any
                    ? QHostAddress(QHostAddress::LocalHost)
                : address_ == QHostAddress::AnyIPv6 ? QHostAddress(QHostAddress::LocalHostIPv6)
                                                    : address_;
            const QString host = to.protocol() == QAbstractSocket::IPv6Protocol
                                     ? '[' + to.toString() + ']'
                                     : to.toString();
            const QByteArray location = "http://" + host.toLatin1() + ':' +
                                        QByteArray::number(redirect_port_) + request.target;
            connection->send({302, "text/plain", "Moved", location}, keep);
            break;
        }
    }
}

// Turns text into printable ASCII on one line: a backslash is doubled, bytes 0x21 to 0x7E are
// kept, a space is kept unless word is set, and every other UTF-8 byte becomes \xHH. With word
// set, "a b\n" becomes "a\x20b\x0a"; without it, "a b\x0a".
QString HubService::console_text(const QString& text, bool word) {
    QString out;
    for (const char ch : text.toUtf8()) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += QLatin1String("\\\\");
        } else if (c > 0x20 && c < 0x7F) {
            out += QLatin1Char(char(c));
        } else if (c == 0x20 && !word) {
            out += QLatin1Char(' ');
        } else {
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}

// The first three fields are escaped as words so each stays one token; the value is last, so it
// may keep its spaces.
QString HubService::upload_line(const Upload& u) {
    return QStringLiteral("upload %1 %2 ID=%3 XVALUE=%4")
        .arg(console_text(u.endpoint, true), console_text(u.answer, true), console_text(u.id, true),
             console_text(u.value));
}

namespace {
// A reading and the time it was received.
struct Point {
    QString value;
    QString at;
};

// A reading as a number: the counter's register, or a weight such as +12.345kg.
bool as_number(const QString& value, double* out) {
    // Optional sign, digits with an optional fraction or a leading-dot fraction, then optional
    // letters as a unit. "+12.345kg" gives 12.345 and "- 3" gives -3, while "1e5" does not match
    // because a digit follows the letters.
    static const QRegularExpression number(
        QStringLiteral("^\\s*([+-]?)\\s*(\\d+(?:\\.\\d*)?|\\.\\d+)\\s*[A-Za-z]*\\s*$"));
    const QRegularExpressionMatch m = number.match(value);
    if (!m.hasMatch())
        return false;
    bool ok = false;
    *out = (m.captured(1) + m.captured(2)).toDouble(&ok);
    return ok;
}

// One small chart per code: a line per endpoint, scaled to the readings shown.
QString plot(const QMap<QString, QList<Point>>& series) {
    // Colours repeat from the fifth endpoint on.
    static const char* const colours[] = {"#1f5fbf", "#d2691e", "#2e8b57", "#8b008b"};
    constexpr double kWidth = 360, kHeight = 90, kLeft = 60, kTop = 8;
    // One range covers all endpoints of the code so their lines share a scale; non-numeric
    // readings are skipped, and with none at all no chart is drawn.
    double low = 0, high = 0;
    bool any = false;
    for (const QList<Point>& points : series) {
        for (const Point& p : points) {
            double v = 0;
            if (as_number(p.value, &v)) {
                low = any ? std::min(low, v) : v;
                high = any ? std::max(high, v) : v;
                any = true;
            }
        }
    }
    if (!any)
        return {};
    // A flat series would divide by zero below; constant 5 gives a range of 4 to 6 with the line
    // in the middle.
    if (high == low) {
        low -= 1;
        high += 1;
    }
    // The width of 530 leaves room on the right for the legend; the highest value is labelled at
    // the top and the lowest at the bottom.
    QString svg = QStringLiteral(
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                      "role=\"img\"><rect x=\"%3\" y=\"%4\" width=\"%5\" height=\"%6\" "
                      "fill=\"#fafafa\" stroke=\"#999\"/>"
                      "<text x=\"%7\" y=\"%8\" font-size=\"10\" text-anchor=\"end\">%9</text>")
                      .arg(kLeft + kWidth + 110)
                      .arg(kTop * 2 + kHeight)
                      .arg(kLeft)
                      .arg(kTop)
                      .arg(kWidth)
                      .arg(kHeight)
                      .arg(kLeft - 4)
                      .arg(kTop + 10)
                      .arg(QString::number(high, 'g', 8).toHtmlEscaped());
    svg += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"10\" text-anchor=\"end\">%3</text>")
               .arg(kLeft - 4)
               .arg(kTop + kHeight)
               .arg(QString::number(low, 'g', 8).toHtmlEscaped());
    int n = 0;
    for (auto it = series.begin(); it != series.end(); ++it, ++n) {
        const QList<Point>& points = it.value();
        const QString colour = QLatin1String(colours[n % 4]);
        QString coords;
        // Points are spread by index, not time, and skipped non-numeric readings keep their slots;
        // a single point sits at the centre, x = 240.
        const double step = points.size() > 1 ? kWidth / double(points.size() - 1) : 0;
        for (qsizetype i = 0; i < points.size(); ++i) {
            double v = 0;
            if (!as_number(points[i].value, &v))
                continue;
            const double x = kLeft + (points.size() > 1 ? step * double(i) : kWidth / 2);
            // The value low maps to y = 98 at the bottom and high to y = 8 at the top.
            const double y = kTop + kHeight - (v - low) / (high - low) * kHeight;
            coords += QStringLiteral("%1,%2 ").arg(x, 0, 'f', 1).arg(y, 0, 'f', 1);
        }
        svg += QStringLiteral(
                   "<polyline fill=\"none\" stroke=\"%1\" stroke-width=\"1.5\" points=\"%2\"/>"
                   "<text x=\"%3\" y=\"%4\" font-size=\"11\" fill=\"%1\">%5</text>")
                   .arg(colour, coords.trimmed())
                   .arg(kLeft + kWidth + 6)
                   .arg(kTop + 12 + 14 * n)
                   .arg(it.key().toHtmlEscaped());
    }
    return svg + QStringLiteral("</svg>");
}
}  // namespace

// Builds a table of each code and endpoint's latest upload, found by the highest rowid, then
// charts per code from the newest kPlotPoints readings. Every value from the database is
// HTML-escaped, and the page reloads itself each second.
HubService::Answer HubService::status_page() {
    QSqlQuery q(db_);
    q.exec(QStringLiteral(
        "SELECT u.id, u.endpoint, u.xvalue, u.at, u.answer FROM uploads u "
        "JOIN (SELECT id, endpoint, MAX(rowid) AS last FROM uploads GROUP BY id, endpoint) m "
        "ON u.rowid = m.last ORDER BY u.id, u.endpoint"));
    QString rows;
    while (q.next()) {
        rows +=
            QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>\n")
                .arg(q.value(0).toString().toHtmlEscaped(), q.value(1).toString().toHtmlEscaped(),
                     q.value(2).toString().toHtmlEscaped(), q.value(3).toString().toHtmlEscaped(),
                     q.value(4).toString().toHtmlEscaped());
    }

    // The latest readings of each code, oldest first, per endpoint.
    QMap<QString, QMap<QString, QList<Point>>> recent;
    QSqlQuery latest(db_);
    // ROW_NUMBER ranks each code and endpoint's rows newest first so k keeps the newest ones, and
    // the outer ORDER BY on rowid puts them back oldest first.
    latest.exec(QStringLiteral("SELECT id, endpoint, xvalue, at FROM ("
                               " SELECT id, endpoint, xvalue, at, rowid AS r, ROW_NUMBER() OVER"
                               " (PARTITION BY id, endpoint ORDER BY rowid DESC) AS k FROM uploads)"
                               " WHERE k <= %1 ORDER BY r")
                    .arg(kPlotPoints));
    while (latest.next()) {
        recent[latest.value(0).toString()][latest.value(1).toString()].append(
            {latest.value(2).toString(), latest.value(3).toString()});
    }
    QString charts;
    // QMap keys are sorted, so codes appear in string order.
    for (auto code = recent.begin(); code != recent.end(); ++code) {
        charts += QStringLiteral("<h2>ID %1</h2>\n").arg(code.key().toHtmlEscaped());
        charts += plot(code.value());
        QStringList texts;
        for (auto e = code.value().begin(); e != code.value().end(); ++e) {
            for (const Point& p : e.value()) {
                double v = 0;
                if (!as_number(p.value, &v))
                    texts << QStringLiteral("<li>%1 %2: &quot;%3&quot;</li>")
                                 .arg(p.at.toHtmlEscaped(), e.key().toHtmlEscaped(),
                                      p.value.toHtmlEscaped());
            }
        }
        if (!texts.isEmpty()) {
            charts += QStringLiteral("\n<p>Text readings:</p><ul>\n") +
                      texts.mid(std::max<qsizetype>(0, texts.size() - kListedTexts)).join('\n') +
                      QStringLiteral("\n</ul>");
        }
        charts += '\n';
    }
    const QString page =
        QStringLiteral(
            "<!doctype html><html><head><meta charset=\"utf-8\">"
            "<meta http-equiv=\"refresh\" content=\"1\"><title>ORVEL hub service</title>"
            "</head><body><h1>Latest readings</h1><table border=\"1\">"
            "<tr><th>ID</th><th>endpoint</th><th>XVALUE</th><th>received</th><th>answer</th></"
            "tr>\n") +
        rows + QStringLiteral("</table>\n") + charts + QStringLiteral("</body></html>\n");
    return {200, "text/html; charset=utf-8", page.toUtf8(), {}};
}
