// HTTP on libcurl's multi interface, driven by socket notifiers and a timer on the Qt event
// loop: no thread hand-offs per request, and the wait keeps the window painting.
#include "platform/http_transport.h"

#include "platform/wait.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QUrl>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#define ORVEL_POLL WSAPoll
using PollFd = WSAPOLLFD;
#else
#include <poll.h>
#define ORVEL_POLL ::poll
using PollFd = pollfd;
#endif

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

class CurlTransport : public HttpTransport {
  public:
    // Wires libcurl's socket and timer callbacks to this object, so curl says which sockets to
    // watch and when to call back. Global init runs once per process, however many transports are
    // made. The idle timer is the per-wait data time-out: when it fires, the current request is
    // marked idle-expired and finished.
    CurlTransport() {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        multi_ = curl_multi_init();
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlTransport::socket_cb);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlTransport::timer_cb);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        curl_timer_.setSingleShot(true);
        // When curl's timer goes off, it is reported to curl as a time-out action on no particular
        // socket.
        QObject::connect(&curl_timer_, &QTimer::timeout, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
        idle_.setSingleShot(true);
        QObject::connect(&idle_, &QTimer::timeout, [this] {
            request_->idle_expired = true;
            finish();
        });
    }

    // Notifiers, including those parked during a request, are dropped before the multi handle and
    // its sockets are released.
    ~CurlTransport() override {
        watches_.clear();
        retired_.clear();
        curl_multi_cleanup(multi_);
    }

    Expected<Answer> get(const QByteArray& url, const Limits& limits) override;

  private:
    // One request's state, kept on get()'s stack. request_ points at it only while get() runs, and
    // every callback reaches it through that pointer. error is curl's error buffer, filled with a
    // message when the transfer fails.
    struct Request {
        CURL* easy = nullptr;
        Limits limits;
        Answer answer;
        bool done = false;
        bool idle_expired = false;
        CURLcode result = CURLE_OK;
        char error[CURL_ERROR_SIZE] = {};
    };
    // The read and write notifiers for one socket. Each is created the first time it is needed and
    // after that is only enabled or disabled.
    struct Watch {
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
    };

    // curl reports which directions a socket needs, or that it is done with it; returning 0 tells
    // curl all is well.
    static int socket_cb(CURL*, curl_socket_t s, int what, void* self, void*) {
        static_cast<CurlTransport*>(self)->watch(s, what);
        return 0;
    }
    // A negative time-out means curl wants no timer. Zero means call back as soon as possible,
    // which the single-shot QTimer does on the next event-loop round.
    static int timer_cb(CURLM*, long timeout_ms, void* self) {
        auto* t = static_cast<CurlTransport*>(self);
        if (timeout_ms < 0) {
            t->curl_timer_.stop();
        } else {
            t->curl_timer_.start(int(timeout_ms));
        }
        return 0;
    }
    // Each chunk restarts the idle timer. Example: with max_body 1048576 and 1048000 bytes held, a
    // 1000-byte chunk has room 576. Those 576 bytes are kept and truncated is set. Returning 0
    // instead of 1000 makes curl stop with CURLE_WRITE_ERROR, which get() accepts as a completed
    // answer.
    static size_t body_cb(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<CurlTransport*>(self);
        Request& r = *t->request_;
        const qint64 n = qint64(size * count);
        const qint64 room = r.limits.max_body - r.answer.body.size();
        t->data_arrived();
        if (n > room) {
            // The service answered; the rest is not ours to read. Returning short ends it.
            r.answer.body.append(data, room);
            r.answer.truncated = true;
            return 0;
        }
        r.answer.body.append(data, n);
        return size_t(n);
    }
    // Header bytes only restart the idle timer; they are not kept.
    static size_t header_cb(char*, size_t size, size_t count, void* self) {
        static_cast<CurlTransport*>(self)->data_arrived();
        return size * count;
    }
    // The connection is up and the request about to go: from here each wait for data counts.
    static int connected_cb(void* self, char*, char*, int, int) {
        static_cast<CurlTransport*>(self)->data_arrived();
        return CURL_PREREQFUNC_OK;
    }

    // Restarts the idle countdown, so timeout_ms bounds each gap between pieces of data rather
    // than the whole request; total_ms is curl's own overall limit.
    void data_arrived() { idle_.start(request_->limits.timeout_ms); }

    // A request to a near service mostly completes within a few milliseconds: drive it on its
    // own sockets for that long, which costs a fraction of the event-loop rounds it would take.
    // What is still under way then waits on the event loop, so the window keeps painting.
    void drive_inline(int budget_ms) {
        QElapsedTimer clock;
        clock.start();
        // Rebuilt each round from the enabled notifiers, so the poll set follows exactly what curl
        // last asked for.
        std::vector<PollFd> fds;
        while (!request_->done) {
            const int left = budget_ms - int(clock.elapsed());
            if (left <= 0) {
                return;
            }
            fds.clear();
            for (const auto& [s, w] : watches_) {
                short events = 0;
                if (w.read && w.read->isEnabled()) {
                    events |= POLLIN;
                }
                if (w.write && w.write->isEnabled()) {
                    events |= POLLOUT;
                }
                if (events) {
                    fds.push_back(PollFd{s, events, 0});
                }
            }
            // The poll waits no longer than the budget left or curl's next timer, whichever is
            // sooner: 8 ms left and a timer due in 3 ms gives 3.
            int timeout = left;
            if (curl_timer_.isActive()) {
                timeout = std::min(timeout, std::max(0, curl_timer_.remainingTime()));
            }
            if (fds.empty()) {
                // curl waits on its timer alone (a resolver, a retry): sleep until it is due.
                if (timeout > 0) {
                    QThread::msleep(static_cast<unsigned long>(timeout));
                }
                // The QTimer cannot fire while this loop holds the thread, so a due timer is run
                // here by hand and stopped so it does not fire again later.
                if (curl_timer_.isActive() && curl_timer_.remainingTime() <= 0) {
                    curl_timer_.stop();
                    act(CURL_SOCKET_TIMEOUT, 0);
                }
                continue;
            }
            const int ready =
                ORVEL_POLL(fds.data(), static_cast<unsigned long>(fds.size()), timeout);
            if (ready > 0) {
                for (const PollFd& p : fds) {
                    int flags = 0;
                    // A hang-up is passed on as readable, so curl's read finds the closed
                    // connection.
                    if (p.revents & (POLLIN | POLLHUP)) {
                        flags |= CURL_CSELECT_IN;
                    }
                    if (p.revents & POLLOUT) {
                        flags |= CURL_CSELECT_OUT;
                    }
                    if (p.revents & POLLERR) {
                        flags |= CURL_CSELECT_ERR;
                    }
                    if (flags) {
                        act(curl_socket_t(p.fd), flags);
                    }
                    // act() may have finished the request; return at once rather than hand further
                    // events for a finished transfer to curl.
                    if (request_->done) {
                        return;
                    }
                }
            } else if (curl_timer_.isActive() && curl_timer_.remainingTime() <= 0) {
                curl_timer_.stop();
                act(CURL_SOCKET_TIMEOUT, 0);
            }
        }
    }

    // Keeps one Watch per socket in step with what curl asks for. A direction's notifier is made
    // the first time it is wanted and stays enabled only while wanted. Example: CURL_POLL_OUT
    // while connecting, then CURL_POLL_IN once the request is sent, leaves the write notifier
    // disabled and the read one enabled.
    void watch(curl_socket_t s, int what) {
        auto it = watches_.find(s);
        if (what == CURL_POLL_REMOVE) {
            if (it != watches_.end()) {
                // May run inside this notifier's own signal: park it until the request ends.
                retire(std::move(it->second.read));
                retire(std::move(it->second.write));
                watches_.erase(it);
            }
            return;
        }
        Watch& w = watches_[s];
        auto arm = [&](std::unique_ptr<QSocketNotifier>& n, QSocketNotifier::Type type, int flag,
                       bool wanted) {
            if (wanted && !n) {
                n = std::make_unique<QSocketNotifier>(qintptr(s), type);
                QObject::connect(n.get(), &QSocketNotifier::activated,
                                 [this, s, flag] { act(s, flag); });
            }
            if (n) {
                n->setEnabled(wanted);
            }
        };
        arm(w.read, QSocketNotifier::Read, CURL_CSELECT_IN, what & CURL_POLL_IN);
        arm(w.write, QSocketNotifier::Write, CURL_CSELECT_OUT, what & CURL_POLL_OUT);
    }

    // Disabled so it fires no more, and kept alive in retired_ until get() clears that list after
    // the request.
    void retire(std::unique_ptr<QSocketNotifier> n) {
        if (n) {
            n->setEnabled(false);
            retired_.push_back(std::move(n));
        }
    }

    // Passes one socket event, or curl's time-out, to curl and then drains curl's messages. Only
    // the completion of the current request finishes it, and its result code is kept for get().
    void act(curl_socket_t s, int flags) {
        int running = 0;
        curl_multi_socket_action(multi_, s, flags, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg == CURLMSG_DONE && request_ && msg->easy_handle == request_->easy) {
                request_->result = msg->data.result;
                finish();
            }
        }
    }

    // Marks the request done, stops the idle countdown and wakes get()'s wait. Reached from curl's
    // completion message or from the idle timer.
    void finish() {
        request_->done = true;
        idle_.stop();
        wait_.wake();
    }

    CURLM* multi_ = nullptr;
    QTimer curl_timer_;
    QTimer idle_;
    Wait wait_;
    // Non-null only while get() runs; this is also why a second get() during a request is refused.
    Request* request_ = nullptr;
    std::map<curl_socket_t, Watch> watches_;
    std::vector<std::unique_ptr<QSocketNotifier>> retired_;
};

Expected<HttpTransport::Answer> CurlTransport::get(const QByteArray& url, const Limits& limits) {
    // One request at a time, since all callbacks write into the single request_.
    if (request_) {
        return Expected<Answer>::failure(QStringLiteral("another request is under way"));
    }
    // curl reads "http:///path" as the host "path"; an empty setting must fail instead.
    const QUrl parsed = QUrl::fromEncoded(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("http") || parsed.host().isEmpty()) {
        return Expected<Answer>::failure(
            QStringLiteral("cannot use the address %1").arg(QString::fromUtf8(url)));
    }
    Request r;
    r.limits = limits;
    r.easy = curl_easy_init();
    if (!r.easy) {
        return Expected<Answer>::failure(QStringLiteral("cannot start an HTTP request"));
    }
    CURL* e = r.easy;
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
#if LIBCURL_VERSION_NUM >= 0x075500
    // Only plain http is allowed, set through the protocol string or, where that option is not
    // available, through the bitmask.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
#else
    curl_easy_setopt(e, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP));
#endif
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // A fresh connection for each request, closed when it ends.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    // The endpoints are fixed for a deployment; a proxy from the environment is not theirs.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    // Keeps curl from installing signal handlers or raising signals for its time-outs.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Connecting is limited by timeout_ms; the whole transfer is limited by total_ms, which curl
    // enforces itself.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(limits.timeout_ms));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(limits.total_ms));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r.error);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlTransport::body_cb);
    // Every callback receives this transport, not the request; the callbacks find the request
    // through request_.
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlTransport::header_cb);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    // The pre-request callback runs once the connection is made and starts the idle countdown;
    // before that, only the connect time-out applies.
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &CurlTransport::connected_cb);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);

    // request_ must point at r before curl can call the body, header or pre-request callbacks.
    request_ = &r;
    curl_multi_add_handle(multi_, e);
    // First polls the sockets directly for up to inline_ms; with inline_ms 0 this returns at once.
    drive_inline(limits.inline_ms);
    QElapsedTimer overall;
    overall.start();
    // A backstop beyond curl's own limits: with 5000 and 30000 ms, the wait gives up after 36000
    // ms, which is reported as no answer.
    const qint64 deadline = qint64(limits.timeout_ms) + limits.total_ms + 1000;
    while (!r.done) {
        const qint64 left = deadline - overall.elapsed();
        if (left <= 0) {
            r.idle_expired = true;
            break;
        }
        const qint64 before = overall.elapsed();
        const bool woken = wait_.run(int(left));
        if (!woken && !r.done && overall.elapsed() == before) {
            // The event loop is ending and every wait returns at once: finish on the sockets
            // alone rather than spin.
            drive_inline(int(std::max<qint64>(0, deadline - overall.elapsed())));
        }
    }
    // Removing the handle can report its sockets as removed and park their notifiers in retired_.
    // That list is emptied only after request_ is cleared.
    idle_.stop();
    curl_multi_remove_handle(multi_, e);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    long os_errno = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
    curl_easy_cleanup(e);
    request_ = nullptr;
    retired_.clear();

    const QString host = parsed.host();
    // When the idle timer or the backstop ended the wait, curl's result was never set and still
    // holds CURLE_OK, so it must not be read as success. Example: timeout_ms 5000 gives "no answer
    // from host within 5 s".
    if (r.idle_expired) {
        return Expected<Answer>::failure(QStringLiteral("no answer from %1 within %2 s")
                                             .arg(host)
                                             .arg(limits.timeout_ms / 1000.0));
    }
    // A write error caused by body_cb's own cut is a completed answer; any other curl error is a
    // failure.
    if (r.result == CURLE_OK || (r.result == CURLE_WRITE_ERROR && r.answer.truncated)) {
        r.answer.status = int(status);
        return std::move(r.answer);
    }
    // curl's error buffer is used when it holds text, as it is more specific; otherwise the
    // generic message for the result code.
    QString why =
        r.error[0] ? QString::fromUtf8(r.error) : QString::fromUtf8(curl_easy_strerror(r.result));
    // curl says "Couldn't connect to server"; the system's reason says why.
    if (os_errno != 0) {
        why += QStringLiteral(" (%1)").arg(qt_error_string(int(os_errno)));
    }
    // The host is added only when the message does not already name it.
    if (!why.contains(host)) {
        why += QStringLiteral(" from %1").arg(host);
    }
    return Expected<Answer>::failure(why);
}

}  // namespace

// Each call makes a separate transport with its own multi handle, and each transport handles one
// request at a time.
std::shared_ptr<HttpTransport> curl_transport() {
    return std::make_shared<CurlTransport>();
}
