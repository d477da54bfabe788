// Serial lines on POSIX through termios. QSerialPort takes a lock file in /var/lock at every
// open (a synced write, read and unlink per poll); exclusive access comes from TIOCEXCL and
// flock instead, so a poll writes nothing to disk.
#include "platform/serial_line.h"

#include "platform/wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Turns an errno value into the system's message text. Callers must pass errno before any other
// call can change it, which is why the flock branch of open and fail_and_release save it first.
QString os_error(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// Maps a numeric rate to its termios constant. B0 (hang up) is never a rate asked for here, so it
// serves as "no such rate": 9600 gives B9600, 14400 gives B0 and open refuses it. 460800 and
// 921600 are offered only where the platform's headers define them.
speed_t speed_for(int baudrate) {
    switch (baudrate) {
        case 50:
            return B50;
        case 75:
            return B75;
        case 110:
            return B110;
        case 134:
            return B134;
        case 150:
            return B150;
        case 200:
            return B200;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 1800:
            return B1800;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
#ifdef B460800
        case 460800:
            return B460800;
#endif
#ifdef B921600
        case 921600:
            return B921600;
#endif
        default:
            return B0;
    }
}

// Anything outside 5 to 7 gives CS8. open rejects counts outside 5 to 8 before it calls this, so
// only 8 actually reaches the default.
tcflag_t size_flag(int databits) {
    switch (databits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

// A SerialLine over a raw file descriptor. fd_ is -1 whenever no port is held, and both release
// and close return it to -1, so the destructor can call release unconditionally.
class PosixSerialLine : public SerialLine {
  public:
    ~PosixSerialLine() override { release(); }

    // Both settings are checked before the device is touched, so a bad value never opens the port.
    // name_ is set first so that every later message carries it.
    Status open(const QString& name, int baudrate, int databits) override {
        name_ = name;
        if (databits < 5 || databits > 8) {
            return Status::failure(QStringLiteral("cannot open %1: %2 data bits are not supported")
                                       .arg(name)
                                       .arg(databits));
        }
        const speed_t speed = speed_for(baudrate);
        if (speed == B0) {
            return Status::failure(
                QStringLiteral("cannot open %1: %2 baud is not supported").arg(name).arg(baudrate));
        }
        // A bare name such as ttyUSB0 becomes /dev/ttyUSB0, while a name that contains a slash is
        // used as given.
        const QString path =
            name.contains(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
        // With O_NONBLOCK, read and write return EAGAIN instead of blocking, which the wait loops
        // in write and read_line depend on. O_NOCTTY keeps the port from becoming the process's
        // controlling terminal.
        fd_ =
            ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            return Status::failure(QStringLiteral("cannot open %1: %2").arg(name, os_error(errno)));
        }
        // Another program that honours either lock keeps out while we hold the port.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            // errno is saved before release, whose close could overwrite it. EWOULDBLOCK from a
            // non-blocking flock means another descriptor holds the lock.
            const int err = errno;
            release();
            return Status::failure(QStringLiteral("cannot open %1: %2")
                                       .arg(name, err == EWOULDBLOCK
                                                      ? QStringLiteral("the port is in use")
                                                      : os_error(err)));
        }
        // The current attributes are read first so that flags not touched below keep the driver's
        // values.
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) {
            return fail_and_release(QStringLiteral("cannot open %1: %2"));
        }
        ::ioctl(fd_, TIOCEXCL);
        ::cfmakeraw(&tio);
        // CLOCAL makes the line ignore modem status lines and CREAD turns the receiver on.
        // Clearing size, stop and parity bits leaves one stop bit and no parity until apply
        // changes them.
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
#ifdef CMSPAR
        tio.c_cflag &= ~CMSPAR;  // left by another program, it would turn odd/even into mark/space
#endif
#ifdef CRTSCTS
        tio.c_cflag &= ~CRTSCTS;
#endif
        tio.c_cflag |= size_flag(databits);
        // Software flow control is off, so XON/XOFF bytes pass through as ordinary data.
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        // With VMIN and VTIME both 0, read returns at once with whatever is buffered, possibly
        // nothing. read_line relies on this to tell "no data yet" from a hang-up.
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
        // On failure the descriptor is released, so a failed open leaves the object closed, with
        // is_open false.
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
            return fail_and_release(QStringLiteral("cannot set up %1: %2"));
        }
        return {};
    }

    // Parity is written with its own tcsetattr before the stop-bit text is even checked, so a
    // rejected stop-bit value still leaves the new parity in place. Unknown parity text leaves the
    // parity bits as they were; "even" sets PARENB and clears PARODD.
    Status apply(const QString& parity, const QString& stopbits) override {
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) {
            // failure reads errno itself, so it is called straight after the failing call.
            return failure(QStringLiteral("cannot set up %1: %2"));
        }
        if (parity == QLatin1String("none")) {
            tio.c_cflag &= ~(PARENB | PARODD);
        } else if (parity == QLatin1String("odd")) {
            tio.c_cflag |= PARENB | PARODD;
        } else if (parity == QLatin1String("even")) {
            tio.c_cflag |= PARENB;
            tio.c_cflag &= ~PARODD;
        }
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
            return Status::failure(QStringLiteral("cannot set parity %1 on %2: %3")
                                       .arg(parity, name_, os_error(errno)));
        }
        if (stopbits == QLatin1String("0")) {
            return Status::failure(
                QStringLiteral("cannot set 0 stop bits on %1: no serial line has zero stop bits")
                    .arg(name_));
        }
        // termios has only one stop-bit flag, CSTOPB (set or clear), so 1.5 cannot be expressed.
        if (stopbits == QLatin1String("1.5")) {
            return Status::failure(
                QStringLiteral("cannot set 1.5 stop bits on %1: termios has no such setting")
                    .arg(name_));
        }
        if (stopbits == QLatin1String("1")) {
            tio.c_cflag &= ~CSTOPB;
        } else if (stopbits == QLatin1String("2")) {
            tio.c_cflag |= CSTOPB;
        } else {
            // Any other stop-bit text counts as success without a second tcsetattr.
            return {};
        }
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
            return failure(QStringLiteral("cannot set the stop bits of %1: %2"));
        }
        return {};
    }

    bool is_open() const override {
        return fd_ >= 0;
    }

    Status discard_input() override {
        // TCIFLUSH drops bytes received but not yet read; TCOFLUSH in discard_output drops bytes
        // written but not yet sent.
        if (::tcflush(fd_, TCIFLUSH) != 0) {
            return failure(QStringLiteral("cannot discard pending input of %1: %2"));
        }
        return {};
    }

    Status discard_output() override {
        if (::tcflush(fd_, TCOFLUSH) != 0) {
            return failure(QStringLiteral("cannot discard pending output of %1: %2"));
        }
        return {};
    }

    // Success means the kernel has accepted every byte, not that the bytes have left the wire. A
    // short write advances done and loops, EINTR retries at once, and EAGAIN or a zero return
    // waits for writability within what is left of timeout_ms. For example, with a 1000 ms timeout
    // and 300 ms already spent, the wait gets 700 ms, of which the first inline_ms go to poll.
    Status write(const QByteArray& bytes, int timeout_ms, int inline_ms) override {
        QElapsedTimer clock;
        clock.start();
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                return failure(QStringLiteral("cannot write to %1: %2"));
            }
            const int left = timeout_ms - int(clock.elapsed());
            if (left <= 0 || !wait_for(QSocketNotifier::Write, left, inline_ms)) {
                return Status::failure(
                    QStringLiteral("cannot write to %1: the port took no data").arg(name_));
            }
        }
        return {};
    }

    // Reads in 512-byte chunks and looks for LF only in the bytes just appended, starting at
    // before, so earlier bytes are not scanned again. Bytes that follow the LF in the same chunk
    // are not kept.
    Expected<QByteArray> read_line(const ReadLimits& limits) override {
        QElapsedTimer clock;
        clock.start();
        QByteArray line;
        char buffer[512];
        bool woken = false;
        while (true) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                // Data after a wake-up shows the wake was for data, so an empty read later must
                // not be taken for a hang-up.
                woken = false;
                const qsizetype before = line.size();
                line.append(buffer, n);
                const qsizetype lf = line.indexOf('\n', before);
                // An LF at or past max_bytes does not end the line early. With max_bytes 8 and a
                // chunk "abcdefghij\n", the LF sits at index 10, so the size check returns
                // "abcdefgh".
                if (lf >= 0 && lf < limits.max_bytes) {
                    line.truncate(lf + 1);
                    return line;
                }
                if (line.size() >= limits.max_bytes) {
                    line.truncate(limits.max_bytes);
                    return line;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                // EIO: the device went away (an unplugged adapter, a closed pty).
                return Expected<QByteArray>::failure(
                    QStringLiteral("cannot read from %1: %2").arg(name_, os_error(errno)));
            }
            // With VMIN 0 an empty read means no data; right after the port said it was
            // readable, it means the line hung up.
            if (n == 0 && woken) {
                return Expected<QByteArray>::failure(
                    QStringLiteral("cannot read from %1: the line hung up").arg(name_));
            }
            // The wait is the smaller of gap_ms and the remaining total. With gap 1000, total 5000
            // and 4500 ms elapsed, it waits 500 ms.
            const int left = limits.total_ms - int(clock.elapsed());
            woken = left > 0 && wait_for(QSocketNotifier::Read, std::min(limits.gap_ms, left),
                                         limits.inline_ms);
            if (!woken) {
                return line;  // a gap without a byte, or the whole time is up
            }
        }
    }

    // The notifier goes before the descriptor so it never watches a closed one. fd_ becomes -1
    // before close, so the object counts as closed even when close reports an error. EINTR is not
    // reported.
    Status close() override {
        if (fd_ < 0) {
            return {};
        }
        notifier_.reset();
        ::ioctl(fd_, TIOCNXCL);
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            return Status::failure(
                QStringLiteral("cannot close %1: %2").arg(name_, os_error(errno)));
        }
        return {};
    }

  private:
    // An instrument mostly answers within a few milliseconds: wait for that on the port itself,
    // which costs a fraction of an event-loop round. Longer waits go through the event loop,
    // so the window keeps painting; a frame or two of stillness is not seen.
    bool wait_for(QSocketNotifier::Type type, int ms, int inline_budget) {
        // Polls the port directly for up to inline_budget ms and hands only the remainder to the
        // event loop. With ms 700 and a budget of 20, poll waits 20 ms and the event loop 680 ms;
        // a budget of 0 makes poll a non-waiting check.
        pollfd p{fd_, short(type == QSocketNotifier::Read ? POLLIN : POLLOUT), 0};
        const int inline_ms = std::min(ms, inline_budget);
        int ready = 0;
        do {
            ready = ::poll(&p, 1, inline_ms);
        } while (ready < 0 && errno == EINTR);
        if (ready != 0) {
            // A non-zero result includes poll failing and POLLERR or POLLHUP.
            return true;  // ready, or an error the next read or write reports
        }
        ms -= inline_ms;
        if (ms <= 0) {
            return false;
        }
        // One notifier is kept per line and rebuilt only when the direction switches between read
        // and write.
        if (!notifier_ || notifier_->type() != type) {
            notifier_ = std::make_unique<QSocketNotifier>(fd_, type);
        }
        Wait w;
        // The lambda holds the local Wait by reference, so it must be disconnected before w goes
        // out of scope. The notifier is also disabled between waits.
        auto c = QObject::connect(notifier_.get(), &QSocketNotifier::activated, [&w] { w.wake(); });
        notifier_->setEnabled(true);
        const bool woken = w.run(ms);
        notifier_->setEnabled(false);
        QObject::disconnect(c);
        return woken;
    }

    Status failure(const QString& pattern) const {
        return Status::failure(pattern.arg(name_, os_error(errno)));
    }

    // errno is saved before release, whose close could change it before the message is built.
    Status fail_and_release(const QString& pattern) {
        const int err = errno;
        release();
        return Status::failure(pattern.arg(name_, os_error(err)));
    }

    // Errors are ignored here. release serves failed opens and the destructor, where nothing could
    // be reported.
    void release() {
        notifier_.reset();
        if (fd_ >= 0) {
            ::ioctl(fd_, TIOCNXCL);
            ::close(fd_);
            fd_ = -1;
        }
    }

    QString name_;
    int fd_ = -1;
    // Created lazily by wait_for; empty until the first wait that goes past the inline poll.
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

// On POSIX builds the platform factory hands out PosixSerialLine objects.
std::shared_ptr<SerialPorts> system_serial_ports() {
    return std::make_shared<SerialPortsOf<PosixSerialLine>>();
}
