#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

// SIGTERM and SIGINT end the event loop instead of the process, so destructors run and a
// tool leaves nothing behind (the simulator's pty links). A handler may only write to a pipe;
// the notifier picks the byte up in the event loop.
class QuitOnSignals : public QObject {
  public:
    QuitOnSignals() {
        if (::pipe(fds_) != 0)
            return;
        ::fcntl(fds_[1], F_SETFL, ::fcntl(fds_[1], F_GETFL) | O_NONBLOCK);
        write_end() = fds_[1];
        notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            char byte;
            (void)!::read(fds_[0], &byte, 1);
            QCoreApplication::quit();
        });
        struct sigaction action {};
        action.sa_handler = [](int) { (void)!::write(write_end(), "q", 1); };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }
    ~QuitOnSignals() override {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        write_end() = -1;
        delete notifier_;
        if (fds_[0] >= 0) {
            ::close(fds_[0]);
            ::close(fds_[1]);
        }
    }

  private:
    // The one place a signal handler can reach.
    static int& write_end() {
        static int fd = -1;
        return fd;
    }
    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};
