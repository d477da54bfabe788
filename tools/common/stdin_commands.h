#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>

#include <unistd.h>
#include <functional>

// Commands from standard input, one a line, split into words. At end of input the tool goes
// on serving without commands.
class StdinCommands : public QObject {
  public:
    explicit StdinCommands(std::function<void(const QStringList&)> handle)
        : notifier_(STDIN_FILENO, QSocketNotifier::Read), handle_(std::move(handle)) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { read_some(); });
    }

  private:
    void read_some() {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            notifier_.setEnabled(false);
            return;
        }
        input_.append(buf, n);
        qsizetype lf;
        while ((lf = input_.indexOf('\n')) >= 0) {
            const QStringList words = QString::fromLatin1(input_.left(lf)).simplified().split(' ');
            input_.remove(0, lf + 1);
            handle_(words);
        }
    }
    QSocketNotifier notifier_;
    std::function<void(const QStringList&)> handle_;
    QByteArray input_;
};
