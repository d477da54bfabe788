/*
 * Starts a HubService on a free localhost port, with its SQLite file in a temporary directory, and
 * checks it over HTTP: enrolment codes, recorded uploads, the status page, rejection of bad or
 * oversized requests, connection limits and timeouts, deliberate failures, address parsing and
 * console escaping. Requests go through QNetworkAccessManager via get(), or through RawClient when
 * exact bytes or the moment of closing matter. The service's upload and rejection callbacks append
 * to uploads and rejected for comparison.
 */
#include "hub_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <QHostInfo>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct Got {
    int status = 0;
    QByteArray body;
};

// Waits up to 5 s, and on time-out returns status 0 with an empty body. A reply with no HTTP
// status, such as a refused connection, also reads as status 0. The reply is declared after the
// manager, so it is deleted first.
Got get(const QString& url) {
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(url))));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 5000))
        return {};
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

// A client on a bare socket, to send what no HTTP library would and to see exactly what
// comes back and when the service closes.
class RawClient {
  public:
    explicit RawClient(quint16 port) {
        // Every readyRead appends to got, so got keeps all bytes received over the connection's
        // life, pipelined replies included.
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { got += socket_.readAll(); });
        socket_.connectToHost(QHostAddress::LocalHost, port);
    }
    bool connected() {
        return QTest::qWaitFor([&] { return socket_.state() == QAbstractSocket::ConnectedState; },
                               3000);
    }
    void send(const QByteArray& bytes) { socket_.write(bytes); }
    bool wait_for(const QByteArray& text, int ms = 3000) {
        return QTest::qWaitFor([&] { return got.contains(text); }, ms);
    }
    bool wait_closed(int ms = 3000) {
        return QTest::qWaitFor([&] { return socket_.state() == QAbstractSocket::UnconnectedState; },
                               ms);
    }
    bool open() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    QByteArray status_line() const { return got.left(got.indexOf("\r\n")); }
    // If no blank line has arrived yet, indexOf returns −1 and body starts at offset 3.
    QByteArray body() const { return got.mid(got.indexOf("\r\n\r\n") + 4); }
    QByteArray got;

  private:
    QTcpSocket socket_;
};

// Carries no Connection header, so under HTTP/1.1 the connection is meant to stay open after the
// answer.
QByteArray get_request(const QByteArray& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

class HubServiceTest : public ::testing::Test {
  protected:
    // Port 0 lets the system pick a free port, which is read back for base. dir is declared before
    // service, so its path exists when service is constructed.
    void SetUp() override {
        ASSERT_TRUE(service.open_database()) << service.database_error().toStdString();
        ASSERT_TRUE(service.start(QHostAddress::LocalHost, 0));
        base = QString("http://127.0.0.1:%1").arg(service.port());
        service.on_upload = [this](const HubService::Upload& u) {
            uploads << u.endpoint + " " + u.answer + " " + u.id + " " + u.value;
        };
        service.on_rejected = [this](const QString& what) { rejected << what; };
    }
    QTemporaryDir dir;
    HubService service{dir.path() + "/hub.sqlite"};
    QString base;
    QStringList uploads;
    QStringList rejected;
};

// MAC_NO is the MAC followed by the port name, and "%20" decodes to a trailing space. Repeating a
// string gets its code back, while a new string gets the next code, 101 then 102. Uploads to
// /orvel/Orvel.aspx are recorded as primary and uploads to / as secondary, with '+' kept and
// percent escapes decoded.
TEST_F(HubServiceTest, EnrolsUploadsAndShowsStatus) {
    const QString enrol = base + "/datasnap/rest/TQxDataModule/spjson/SP_reg_ORVEL?MAC_NO=";
    const Got first = get(enrol + "00:1a:2b:3c:4d:5eCOM3%20");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"([{"REG_id":101}])");
    EXPECT_EQ(get(enrol + "00:1a:2b:3c:4d:5eCOM3%20").body, first.body) << "same MAC, same code";
    EXPECT_EQ(get(enrol + "00:1a:2b:3c:4d:5eNONE").body, R"([{"REG_id":102}])");

    EXPECT_EQ(get(base + "/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=101&XVALUE=+12.345kg").status,
              200);
    EXPECT_EQ(get(base + "/?type=SP_POST_ORVEL&ID=101&XVALUE=%3Cb%3E%20x").status, 200);
    EXPECT_EQ(uploads, (QStringList{"primary 200 101 +12.345kg", "secondary 200 101 <b> x"}));
    const QByteArray page = get(base + "/status").body;
    EXPECT_TRUE(page.contains("<meta http-equiv=\"refresh\" content=\"1\">"));
    EXPECT_TRUE(page.contains("+12.345kg"));
    EXPECT_TRUE(page.contains("&lt;b&gt; x")) << "outside data is escaped";
    EXPECT_FALSE(page.contains("<b>"));
    EXPECT_FALSE(page.contains("<script"));
}

// ID 7 gets four numbers and two texts, and ID 8 gives the second plot. The first polyline on the
// page is taken as ID 7's line: 100 lies at y = 98 and 110 at y = 8, a span of 90 pixels.
TEST_F(HubServiceTest, StatusPagePlotsNumbersAndListsTexts) {
    for (const char* value : {"100", "105", "103", "No%20Recive", "%3Cscript%3E", "110"}) {
        ASSERT_EQ(get(base + "/orvel/Orvel.aspx?type=a&ID=7&XVALUE=" + value).status, 200);
    }
    ASSERT_EQ(get(base + "/orvel/Orvel.aspx?type=a&ID=8&XVALUE=+12.5kg").status, 200);
    const QString page = QString::fromUtf8(get(base + "/status").body);
    EXPECT_EQ(page.count("<svg"), 2) << "one plot per code";
    // Four numbers of ID 7: the points of its line, the highest at the top, the lowest at the
    // bottom of the 90-pixel plot area.
    const qsizetype line = page.indexOf("<polyline");
    ASSERT_GE(line, 0);
    const QString points = page.mid(line).section("points=\"", 1).section('"', 0, 0);
    EXPECT_EQ(points.split(' ').size(), 4) << points.toStdString();
    EXPECT_TRUE(points.endsWith(",8.0")) << "110 is the highest";
    EXPECT_TRUE(points.startsWith("60.0,98.0")) << "100 is the lowest";
    EXPECT_TRUE(page.contains("&quot;No Recive&quot;"));
    EXPECT_TRUE(page.contains("&lt;script&gt;"));
    EXPECT_FALSE(page.contains("<script>"));
}

// A missing XVALUE, type and ID, or MAC_NO gives 400, an unknown path gives 404, and a
// 9000-character target gives 414. All five reach on_rejected, and none is recorded as an upload.
TEST_F(HubServiceTest, BadRequestsGetClientErrors) {
    const struct {
        QString target;
        int status;
    } cases[] = {
        {"/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=1", 400},        {"/?XVALUE=1", 400},
        {"/datasnap/rest/TQxDataModule/spjson/SP_reg_ORVEL", 400}, {"/nowhere", 404},
        {"/?type=x&ID=1&XVALUE=" + QString(9000, 'a'), 414},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get(base + c.target).status, c.status) << c.target.left(60).toStdString();
    }
    EXPECT_EQ(rejected.size(), 5);
    EXPECT_TRUE(uploads.isEmpty());
}

// Each bound is answered as soon as it is crossed, while the client is still sending, and
// the connection is closed: the service never waits for the rest.
TEST_F(HubServiceTest, RequestsOverTheLimitsAreAnsweredAndClosedEarly) {
    // As worked bounds, 1000 header lines of 19 bytes make 19,000 bytes, and a Content-Length of
    // 300,000,000 gets 413 after only 65,536 body bytes. At the end every connection must have
    // been released.
    const QByteArray head = "GET /?type=a&ID=1&XVALUE=1 HTTP/1.1\r\nHost: x\r\n";
    const struct {
        const char* name;
        QByteArray bytes;
        const char* status;
    } cases[] = {
        {"request line without end", "GET /" + QByteArray(4 * 1024 * 1024, 'a'), "414"},
        {"long request line", "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\n", "414"},
        {"headers without end", head + "X-Pad: " + QByteArray(20000, 'b'), "431"},
        {"many headers", head + QByteArray("X-Pad: 0123456789\r\n").repeated(1000), "431"},
        {"large body", head + "Content-Length: 300000000\r\n\r\n" + QByteArray(65536, 'c'), "413"},
        {"chunked body", head + "Transfer-Encoding: chunked\r\n\r\n1000\r\n", "501"},
        {"not HTTP", "hello there\r\n\r\n", "400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(service.port());
        ASSERT_TRUE(client.connected());
        client.send(c.bytes);
        EXPECT_TRUE(client.wait_for("\r\n\r\n"));
        EXPECT_TRUE(client.status_line().startsWith(QByteArray("HTTP/1.1 ") + c.status))
            << client.status_line().toStdString();
        EXPECT_TRUE(client.got.contains("Connection: close"));
        EXPECT_TRUE(client.wait_closed()) << "closed though the client never finished";
    }
    EXPECT_TRUE(uploads.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return service.open_connections() == 0; }, 3000));
}

// The timeout drops from 5000 to 300 ms. A silent connection is closed with no reply, one stuck
// mid-request gets 408, and an answered one stays open before being closed as idle. Only the
// served request is recorded.
TEST_F(HubServiceTest, IdleAndSlowConnectionsAreClosed) {
    HubService::Limits limits;
    EXPECT_EQ(limits.request_timeout_ms, 5000) << "the service's own value";
    limits.request_timeout_ms = 300;
    service.set_limits(limits);

    RawClient silent(service.port());
    RawClient slow(service.port());
    RawClient served(service.port());
    ASSERT_TRUE(silent.connected() && slow.connected() && served.connected());
    slow.send("GET /?type=a&ID=1&XVA");
    served.send(get_request("/?type=a&ID=1&XVALUE=1"));
    EXPECT_TRUE(served.wait_for("OK"));
    EXPECT_TRUE(served.open()) << "kept for a next request";

    EXPECT_TRUE(silent.wait_closed());
    EXPECT_TRUE(silent.got.isEmpty());
    EXPECT_TRUE(slow.wait_closed());
    EXPECT_TRUE(slow.status_line().startsWith("HTTP/1.1 408")) << slow.got.toStdString();
    EXPECT_TRUE(served.wait_closed()) << "idle after its answer";
    EXPECT_EQ(uploads, QStringList{"secondary 200 1 1"});
}

// The fourth client connects only after the service counts three, so it gets 503 without sending
// anything. Dropping a held client frees a place for the next one.
TEST_F(HubServiceTest, ConnectionsBeyondTheCapAreTurnedAway) {
    HubService::Limits limits;
    limits.most_connections = 3;
    service.set_limits(limits);
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>(service.port()));
        ASSERT_TRUE(held.back()->connected());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.open_connections() == 3; }, 3000));
    RawClient extra(service.port());
    EXPECT_TRUE(extra.wait_for("\r\n\r\n"));
    EXPECT_TRUE(extra.status_line().startsWith("HTTP/1.1 503")) << extra.got.toStdString();
    EXPECT_TRUE(extra.wait_closed());

    held.pop_back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.open_connections() == 2; }, 3000));
    RawClient next(service.port());
    next.send(get_request("/?type=a&ID=1&XVALUE=1"));
    EXPECT_TRUE(next.wait_for("OK"));
    EXPECT_TRUE(next.status_line().startsWith("HTTP/1.1 200"));
}

// Two requests in one write are both answered on the same connection. The third asks for
// Connection: close and has no Host line, yet it is still recorded before the close.
TEST_F(HubServiceTest, KeepsTheConnectionForRequestsInARow) {
    RawClient client(service.port());
    ASSERT_TRUE(client.connected());
    client.send(get_request("/?type=a&ID=1&XVALUE=1") + get_request("/?type=a&ID=1&XVALUE=2"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.got.count("HTTP/1.1 200") == 2; }, 3000));
    client.send("GET /?type=a&ID=1&XVALUE=3 HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(client.wait_closed());
    EXPECT_EQ(uploads,
              (QStringList{"secondary 200 1 1", "secondary 200 1 2", "secondary 200 1 3"}));
}

// What the client sees in each fault, and what the service records of what it received.
TEST_F(HubServiceTest, FailsOnPurposeAndRecordsWhatItAnswered) {
    using F = HubService::Failure;
    // Late answers 300 ms after the request, so nothing has arrived at the 150 ms check.
    service.set_late_ms(300);
    const QByteArray request = get_request("/orvel/Orvel.aspx?type=a&ID=5&XVALUE=7");

    service.set_failure(F::Error500);
    EXPECT_EQ(get(base + "/orvel/Orvel.aspx?type=a&ID=5&XVALUE=7").status, 500);

    service.set_failure(F::Refuse);
    EXPECT_EQ(get(base + "/orvel/Orvel.aspx?type=a&ID=5&XVALUE=7").status, 0);

    service.set_failure(F::Late);
    {
        RawClient client(service.port());
        client.send(request);
        QTest::qWait(150);
        EXPECT_TRUE(client.got.isEmpty()) << "not yet";
        EXPECT_TRUE(client.wait_for("OK"));
    }

    service.set_failure(F::Never);
    {
        RawClient client(service.port());
        client.send(request);
        EXPECT_FALSE(client.wait_for("HTTP", 600));
        EXPECT_TRUE(client.open());
    }

    service.set_failure(F::Huge);
    {
        RawClient client(service.port());
        client.send(request);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return client.body().size() >= HubService::kHugeBody; }, 5000));
        EXPECT_TRUE(client.status_line().startsWith("HTTP/1.1 200"));
        // 1,049,600 is 1,048,576 + 1024, just over the 1 << 20 body cap the transport tests use.
        EXPECT_TRUE(client.got.contains("Content-Length: 1049600\r\n"));
        EXPECT_GT(HubService::kHugeBody, 1024 * 1024);
    }

    service.set_failure(F::Cut);
    {
        RawClient client(service.port());
        client.send(request);
        EXPECT_TRUE(client.wait_closed());
        EXPECT_TRUE(client.got.contains("Content-Length: 100\r\n"));
        // Cut announces 100 bytes, sends 13 and then closes.
        EXPECT_EQ(client.body().size(), 13);
    }

    service.set_failure(F::Redirect);
    {
        RawClient client(service.port());
        client.send(request);
        EXPECT_TRUE(client.wait_for("\r\n\r\n"));
        EXPECT_TRUE(client.status_line().startsWith("HTTP/1.1 302"));
        const QByteArray location = QString(
                                        "Location: http://127.0.0.1:%1/orvel/Orvel.aspx?"
                                        "type=a&ID=5&XVALUE=7\r\n")
                                        .arg(service.redirect_port())
                                        .toLatin1();
        EXPECT_TRUE(client.got.contains(location)) << client.got.toStdString();
        RawClient follower(service.redirect_port());
        follower.send(request);
        EXPECT_TRUE(follower.wait_for("OK"));
    }

    service.set_failure(F::None);
    EXPECT_EQ(get(base + "/orvel/Orvel.aspx?type=a&ID=5&XVALUE=7").status, 200);
    // Refuse leaves no entry and Never is recorded as none. The redirect is recorded as 302 on the
    // first port and as redirected on the second.
    EXPECT_EQ(uploads, (QStringList{"primary 500 5 7", "primary late 5 7", "primary none 5 7",
                                    "primary huge 5 7", "primary cut 5 7", "primary 302 5 7",
                                    "primary redirected 5 7", "primary 200 5 7"}));
}

// Wildcards map to AnyIPv4 and AnyIPv6 rather than QHostAddress::Any. The error text is set
// exactly when the result is null, as it is for empty text.
TEST(HubServiceAddress, HostNamesResolveAndEveryInterfaceIsExplicit) {
    const struct {
        const char* text;
        QHostAddress expected;
    } cases[] = {
        {"127.0.0.1", QHostAddress(QHostAddress::LocalHost)},
        {"localhost", QHostAddress(QHostAddress::LocalHost)},
        {"::1", QHostAddress(QHostAddress::LocalHostIPv6)},
        {"0.0.0.0", QHostAddress(QHostAddress::AnyIPv4)},
        {"::", QHostAddress(QHostAddress::AnyIPv6)},
        {"", QHostAddress()},
    };
    // A machine without /etc/hosts (a bare chroot) cannot resolve "localhost" at all.
    const bool named = !QHostInfo::fromName("localhost").addresses().isEmpty();
    for (const auto& c : cases) {
        if (!named && QByteArray(c.text) == "localhost") {
            std::printf("skipped \"localhost\": this machine does not resolve it\n");
            continue;
        }
        QString error;
        const QHostAddress got = HubService::resolve_address(c.text, &error);
        EXPECT_EQ(got, c.expected) << c.text;
        EXPECT_EQ(error.isEmpty(), !c.expected.isNull()) << c.text;
    }
}

// Control bytes, including the UTF-8 bytes c2 9b of QChar 0x9b, print as \xNN, and a backslash is
// doubled. A value therefore cannot start a log line, send terminal escapes or pass for an escape.
// Word mode also escapes spaces, and upload_line uses it for the ID, so no ID can fake another
// field.
TEST(HubServiceConsole, PrintedValuesStayOnTheirLine) {
    const struct {
        QString text;
        bool word;
        QString printed;
    } cases[] = {
        {"+12.345kg", false, "+12.345kg"},
        {"No Recive", false, "No Recive"},
        {"No Recive", true, "No\\x20Recive"},
        {"1\nupload primary ID=999", false, "1\\x0aupload primary ID=999"},
        {"\x1b[31mred\r", false, "\\x1b[31mred\\x0d"},
        {QString("del\x7f") + QChar(0x9b) + "2J", false, "del\\x7f\\xc2\\x9b2J"},
        {"a\\x0a", false, "a\\\\x0a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HubService::console_text(c.text, c.word), c.printed) << c.printed.toStdString();
    }
    const QString line = HubService::upload_line(
        {"primary", "1 XVALUE=2", "1\nupload primary 200 ID=999 XVALUE=5", "200"});
    EXPECT_EQ(line,
              "upload primary 200 ID=1\\x20XVALUE=2 XVALUE=1\\x0aupload primary 200 ID=999 "
              "XVALUE=5");
}

}  // namespace
