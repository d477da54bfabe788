/*
 * Turns SIGTERM, SIGINT and SIGHUP into Qt signals through a socket pair. The handler writes the
 * signal number as one byte, and a notifier on the read end calls drain on the event loop. drain
 * emits reload_requested for SIGHUP and terminate_requested for any other byte. The pair is
 * process-wide and created once, and the destructor restores default handling. Without Q_OS_UNIX
 * the class does nothing.
 */
#include "platform/process_signals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The handler may only write a byte; the event loop reads it.
int g_pipe[2] = {-1, -1};

extern "C" void on_signal(int number) {
    // errno is restored so the interrupted code never sees the handler's write result.
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}
}  // namespace

ProcessSignals::ProcessSignals(QObject* parent) : QObject(parent) {
    // If socketpair fails, no handler is installed and no signal is ever emitted.
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        return;
    }
    ::fcntl(g_pipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &ProcessSignals::drain);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(number, &sa, nullptr);
    }
}

ProcessSignals::~ProcessSignals() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(number, &sa, nullptr);
    }
}

void ProcessSignals::drain() {
    char bytes[16];
    // Each call reads at most 16 bytes and emits one signal per byte read.
    const ssize_t n = ::read(g_pipe[0], bytes, sizeof bytes);
    for (ssize_t i = 0; i < n; ++i) {
        if (bytes[i] == char(SIGHUP)) {
            emit reload_requested();
        } else {
            emit terminate_requested();
        }
    }
}
#else
ProcessSignals::ProcessSignals(QObject* parent) : QObject(parent) {}
ProcessSignals::~ProcessSignals() = default;
void ProcessSignals::drain() {}
#endif
