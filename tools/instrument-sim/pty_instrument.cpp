/*
 * Simulates a serial instrument behind a pseudo-terminal. start() opens a raw pty pair, optionally
 * points a symbolic link at the slave, and watches the master with a socket notifier. When the
 * program under test writes, on_readable gathers the bytes and splits them at each LF. For every
 * request, answer_for builds an answer: a Modbus ASCII register read for the counter, a weight
 * line for the scale, bent by the chosen fault. The answer is logged, written back and announced.
 * vanish() tears everything down; it runs before every start() and from the destructor, so start()
 * can bring a vanished port back.
 */
#include "pty_instrument.h"

#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

PtyInstrument::PtyInstrument(Kind kind, QString link, QObject* parent)
    : QObject(parent), kind_(kind), link_(std::move(link)) {}

PtyInstrument::~PtyInstrument() {
    vanish();
}

QString PtyInstrument::port_name() const {
    // The link, when there is one, gives callers a name that stays the same across vanish() and
    // start(); otherwise the slave path is returned.
    return link_.isEmpty() ? slave_path_ : link_;
}

bool PtyInstrument::start() {
    // Closes any earlier pair first, so starting again does not leave old descriptors or a second
    // notifier behind.
    vanish();
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        error_ = QStringLiteral("openpty: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Raw, so nothing is echoed back or translated before the program sets the line up.
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    // The master is non-blocking, so the read loop in on_readable ends when no bytes are left
    // instead of stalling the event loop, and write_all can see a full buffer.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // A program started by the owner must not inherit either end: it would keep the port alive.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    master_ = master;
    keeper_ = slave;
    slave_path_ = QString::fromLocal8Bit(name);
    if (!link_.isEmpty()) {
        // QFile::link does not replace an existing file, so any stale link is removed first.
        QFile::remove(link_);
        if (!QFile::link(slave_path_, link_)) {
            error_ = QStringLiteral("cannot link %1 to %2").arg(link_, slave_path_);
            // A failed link closes both ends again, so a failed start leaves nothing open.
            vanish();
            return false;
        }
    }
    // The notifier is created last, only after every step above has succeeded.
    notifier_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &PtyInstrument::on_readable);
    return true;
}

void PtyInstrument::vanish() {
    // The notifier is deleted before the descriptor it watches is closed.
    delete notifier_;
    notifier_ = nullptr;
    if (!link_.isEmpty()) {
        QFile::remove(link_);
    }
    if (keeper_ >= 0) {
        ::close(keeper_);
        keeper_ = -1;
    }
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
    // A partial request is dropped, so bytes written before vanishing cannot join the first line
    // after the next start.
    inbox_.clear();
}

// Negates the byte sum modulo 256, so all bytes plus the LRC add up to zero. For bytes 01 03 the
// sum is 4, giving an LRC of 0xFC.
quint8 PtyInstrument::lrc(const QByteArray& bytes) {
    quint8 sum = 0;
    for (char c : bytes) {
        sum = quint8(sum + quint8(c));
    }
    return quint8(-sum);
}

namespace {
// For body 01 03 02 00 64 the sum is 0x6A and the LRC 0x96, giving ":010302006496\r\n".
QByteArray frame(const QByteArray& body) {
    QByteArray with_lrc = body;
    with_lrc.append(char(PtyInstrument::lrc(body)));
    return ':' + with_lrc.toHex().toUpper() + "\r\n";
}
}  // namespace

QByteArray PtyInstrument::counter_reply(const QByteArray& request, quint16 value) {
    QByteArray text = request.trimmed();
    // A colon plus four hex digits is the least accepted. Anything shorter gets an empty answer,
    // so nothing is sent back.
    if (!text.startsWith(':') || text.size() < 5) {
        return {};
    }
    const QByteArray bytes = QByteArray::fromHex(text.mid(1));
    // Needs at least an address, a function code and the LRC byte; the LRC is checked over all
    // bytes before the last.
    if (bytes.size() < 3) {
        return {};
    }
    const char address = bytes[0];
    const quint8 function = quint8(bytes[1]);
    if (lrc(bytes.left(bytes.size() - 1)) != quint8(bytes.back())) {
        // Exception 02: what a slave says of a request it cannot take as it stands.
        return frame(QByteArray() + address + char(function | 0x80) + char(0x02));
    }
    // Only function 03 is served, and any other gets exception 01. The requested register and
    // count are not looked at: the reply always carries a single register.
    if (function != 0x03) {
        return frame(QByteArray() + address + char(function | 0x80) + char(0x01));
    }
    // The register goes high byte first after a byte count of 2, so value 100 becomes 00 64.
    return frame(QByteArray() + address + char(0x03) + char(0x02) + char(value >> 8) +
                 char(value & 0xFF));
}

QByteArray PtyInstrument::scale_line(double kg) {
    char buf[64];
    // The sign is always written, and the magnitude fills 8 columns with 3 decimals: 12.345 gives
    // "+  12.345kg\r\n", and -0.5 gives "-   0.500kg\r\n".
    std::snprintf(buf, sizeof buf, "%c%8.3fkg\r\n", kg < 0 ? '-' : '+', kg < 0 ? -kg : kg);
    return QByteArray(buf);
}

QByteArray PtyInstrument::answer_for(const QByteArray& request) {
    // A raw reply bypasses the register, the weight and every fault.
    if (raw_reply_) {
        return raw_reply_(request);
    }
    QByteArray line;
    if (kind_ == Kind::Counter) {
        line = counter_reply(request, register_);
        // The register advances on every request, even when the reply is an exception or a fault
        // replaces it, and wraps from 65535 to 0.
        register_ = quint16(register_ + step_);
    } else {
        line = scale_line(weight_);
        weight_ += weight_step_;
    }
    switch (fault_) {
        case Fault::None:
            return line;
        case Fault::Silence:
            return {};
        case Fault::CutLine:
            // Halves the line, so the CR LF is always lost: the 15-byte counter line above keeps
            // only its first 7 bytes.
            return line.left(line.size() / 2);
        case Fault::Garbage:
            return "garbage";
        case Fault::NoLineEnd:
            // 8192 bytes with no line end, to exercise a reader's bound on line length.
            return QByteArray(8192, 'A');
        case Fault::Stx:
            return '\x02' + line;
        case Fault::Apostrophe:
            return "it's " + line;
    }
    return line;
}

void PtyInstrument::write_all(const QByteArray& bytes) {
    // A full line discipline buffer gets a moment to drain; what still does not fit is
    // dropped, as a real instrument's bytes are when nobody reads them.
    qsizetype done = 0;
    // At most 100 waits of 1 ms per call, counted across the whole write; a zero-byte write or any
    // other error gives up at once.
    int waits = 0;
    while (done < bytes.size() && master_ >= 0) {
        const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && waits++ < 100) {
            usleep(1000);
        } else {
            return;
        }
    }
}

void PtyInstrument::on_readable() {
    char buf[1024];
    // Reads until the non-blocking master has nothing left (or reports an error or end of file),
    // then answers whole lines.
    while (master_ >= 0) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        inbox_.append(buf, n);
    }
    qsizetype lf;
    // Each complete line is answered in order; bytes after the last LF stay in inbox_ until more
    // arrive.
    while ((lf = inbox_.indexOf('\n')) >= 0) {
        const QByteArray request = inbox_.left(lf + 1);
        inbox_.remove(0, lf + 1);
        const QByteArray answer = answer_for(request);
        // Long runs keep only the latest exchanges.
        if (requests_.size() >= kKept) {
            // Both lists are trimmed together, so requests_[i] always pairs with answers_[i],
            // while exchanges_ keeps counting every exchange.
            requests_.removeFirst();
            answers_.removeFirst();
        }
        ++exchanges_;
        requests_.append(request);
        answers_.append(answer);
        // The answer is written before the signal, so a connected slot sees it already sent. An
        // empty answer under Silence writes nothing but is still logged.
        write_all(answer);
        emit answered(request, answer);
    }
}
