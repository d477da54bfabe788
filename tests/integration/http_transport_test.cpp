/*
 * Exercises curl_transport's GET against a scripted local HttpRecorder: the exact request bytes
 * and connection use, how each kind of reply is judged complete or failed, and the reasons given
 * for addresses it cannot use. The helpers build recorder scripts for a normal reply, for raw
 * bytes that may be held open, or for a bare mode.
 */
#include "platform/http_transport.h"
#include "fixtures/http_recorder.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

using Mode = HttpRecorder::Mode;
using Script = HttpRecorder::Script;

Script answer(int status, QByteArray body) {
    Script s;
    s.status = status;
    s.body = std::move(body);
    return s;
}
Script raw(QByteArray bytes, bool hold = false) {
    Script s;
    s.mode = Mode::Raw;
    s.raw = std::move(bytes);
    s.hold = hold;
    return s;
}
Script mode(Mode m) {
    Script s;
    s.mode = m;
    return s;
}

QByteArray url_of(const HttpRecorder& peer, const char* target) {
    return "http://" + peer.authority().toUtf8() + target;
}

// Two requests to a peer willing to keep the connection must still open two connections. Each
// request carries only the request line, Host and Accept, and the '+' in XVALUE goes out
// unencoded.
TEST(HttpTransport, SendsCurlDefaultsOnlyOnAFreshConnection) {
    HttpRecorder peer;
    peer.script.keep_alive = true;  // the peer would keep it: the client still must not
    auto http = curl_transport();
    for (int i = 0; i < 2; ++i) {
        auto answer =
            http->get(url_of(peer, "/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE=+1"),
                      HttpTransport::Limits{});
        ASSERT_TRUE(answer.ok()) << answer.error().toStdString();
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, "OK");
    }
    // Exactly these bytes go on the wire: no headers of our own.
    EXPECT_EQ(peer.last_request,
              "GET /orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE=+1 HTTP/1.1\r\n"
              "Host: " +
                  peer.authority().toUtf8() +
                  "\r\n"
                  "Accept: */*\r\n\r\n");
    EXPECT_EQ(peer.requests, 2);
    EXPECT_EQ(peer.connections, 2);
}

// The expected messages put the no-answer timeout at 0.3 s, and the body checks bound bodies at 1
// << 20 = 1,048,576 bytes. The big body is 4096 bytes over that, so it must come back cut to the
// cap. Any status, a redirect included, is a completed answer, while a short body fails with 100 −
// 13 = 87 bytes remaining. Each case must end within 5 s.
TEST(HttpTransport, JudgesEveryKindOfReply) {
    QTcpServer elsewhere;  // a redirect's target must never be asked
    ASSERT_TRUE(elsewhere.listen(QHostAddress::LocalHost, 0));
    const QByteArray location =
        "Location: http://127.0.0.1:" + QByteArray::number(elsewhere.serverPort()) + "/x\r\n";
    const QByteArray big((1 << 20) + 4096, 'x');
    const struct {
        const char* name;
        HttpRecorder::Script script;
        bool completed;
        int status;
        const char* description;  // a part of it, for failures
    } cases[] = {
        {"error_status_is_an_answer", answer(500, "oops"), true, 500, ""},
        {"body_over_the_cap_is_an_answer", answer(200, big), true, 200, ""},
        {"redirect_is_not_followed",
         raw("HTTP/1.1 302 Found\r\n" + location + "Content-Length: 0\r\n\r\n"), true, 302, ""},
        {"body_to_the_close_without_length", raw("HTTP/1.0 200 OK\r\n\r\nall of it"), true, 200,
         ""},
        {"body_cut_short_after_the_headers",
         raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789abc"), false, 0,
         "closed with 87 bytes remaining"},
        {"closed_without_a_status_line", mode(Mode::Close), false, 0, ""},
        {"garbage_instead_of_a_status_line", raw("hello there\r\n\r\n"), false, 0, ""},
        {"accepts_and_never_answers", mode(Mode::Never), false, 0,
         "no answer from 127.0.0.1 within 0.3 s"},
        {"headers_then_silence", raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", true), false,
         0, "no answer from 127.0.0.1 within 0.3 s"},
    };
    auto http = curl_transport();
    for (const auto& c : cases) {
        HttpRecorder peer;
        peer.script = c.script;
        QElapsedTimer clock;
        clock.start();
        auto answer = http->get(url_of(peer, "/p?q=1"), HttpTransport::Limits{300, 10000, 1 << 20});
        EXPECT_LT(clock.elapsed(), 5000) << c.name;
        EXPECT_EQ(answer.ok(), c.completed)
            << c.name << ": " << (answer ? "" : answer.error().toStdString());
        if (answer) {
            EXPECT_EQ(answer->status, c.status) << c.name;
            EXPECT_LE(answer->body.size(), 1 << 20) << c.name;
            // truncated must be set exactly when the body has reached the cap.
            EXPECT_EQ(answer->truncated, answer->body.size() == (1 << 20)) << c.name;
        } else {
            // An empty description matches any message, so those cases check only that the request
            // failed.
            EXPECT_TRUE(answer.error().contains(c.description))
                << c.name << ": " << answer.error().toStdString();
        }
    }
    EXPECT_FALSE(elsewhere.hasPendingConnections());
}

// The refused port belongs to a recorder that was stopped, so nothing listens there. That message
// must name the host, while an empty host or a non-http scheme must say the address cannot be
// used.
TEST(HttpTransport, UnusableAddressesFailWithAReason) {
    HttpRecorder peer;
    const quint16 port = peer.port();
    peer.stop();  // nobody listens there now
    const struct {
        const char* name;
        QByteArray url;
        const char* description;
    } cases[] = {
        {"refused", "http://127.0.0.1:" + QByteArray::number(port) + "/", "127.0.0.1"},
        {"empty_host", "http:///orvel/Orvel.aspx?type=SP_POST_ORVEL", "cannot use the address"},
        {"other_scheme", "ftp://127.0.0.1/x", "cannot use the address"},
    };
    auto http = curl_transport();
    for (const auto& c : cases) {
        auto answer = http->get(c.url, HttpTransport::Limits{});
        ASSERT_FALSE(answer.ok()) << c.name;
        EXPECT_TRUE(answer.error().contains(c.description))
            << c.name << ": " << answer.error().toStdString();
    }
}

}  // namespace
