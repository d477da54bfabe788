/*
 * Text-file helpers: encoding in the local 8-bit codec or a chosen one, whole-file writes through
 * QSaveFile, appends that keep records whole, whole-file reads and folder creation. append_record
 * goes through append_closed, which locks the file and reads as many trailing bytes as the
 * terminator has. closing then works out what completes an unfinished last record, and that text
 * plus the new record go out in one appending write. Failures return as Status or Expected,
 * carrying the path and the reason.
 */
#include "platform/text_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

#include <algorithm>
#include <system_error>

namespace text_file {

// CRLF on Windows, LF elsewhere.
QByteArray line_end() {
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

QByteArray encode(const QString& text) {
    return text.toLocal8Bit();
}

QByteArray encode(const QString& text, QStringConverter::Encoding encoding) {
    // System goes through the local 8-bit codec, the same one decode uses.
    if (encoding == QStringConverter::System) {
        return encode(text);
    }
    QStringEncoder encoder(encoding);
    return encoder(text);
}

// Encodes, decodes back and compares. A character the encoding cannot hold either sets an error
// flag or comes back different, and the result is false.
bool round_trips(const QString& text, QStringConverter::Encoding encoding) {
    QStringEncoder encoder(encoding);
    const QByteArray bytes = encoder(text);
    QStringDecoder decoder(encoding);
    const QString back = decoder(bytes);
    return !encoder.hasError() && !decoder.hasError() && back == text;
}

QString decode(const QByteArray& bytes) {
    return QString::fromLocal8Bit(bytes);
}

// Windows paths go through wide strings; elsewhere the path goes through Qt's file-name encoding,
// the same one the POSIX open calls use.
std::filesystem::path to_fs_path(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so any failure
// leaves the old file whole. The reason is taken before cancelWriting, which could change it.
Status write_atomic(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Status::failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return Status::failure(QStringLiteral("cannot write %1: %2").arg(path, reason));
    }
    if (!file.commit()) {
        return Status::failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
    return {};
}

namespace {

// What must follow `tail` so that it ends with `terminator`: nothing, the rest of a
// terminator begun, or the whole terminator.
QByteArray closing(const QByteArray& tail, const QByteArray& terminator) {
    // With terminator "\r\n": a tail "ab\r" gives "\n", a tail "ab" gives "\r\n", and a tail
    // "\r\n" or an empty file gives nothing. The loop tries the longest unfinished prefix first.
    if (tail.isEmpty() || tail.endsWith(terminator)) {
        return {};
    }
    for (qsizetype k = terminator.size() - 1; k > 0; --k) {
        if (tail.endsWith(terminator.left(k))) {
            return terminator.mid(k);
        }
    }
    return terminator;
}

// Appends `record`, first closing whatever the file ends with so that it ends with
// `terminator`. The file is opened in append mode: the system puts each write at the end of
// the file as it is at that moment, so writers never overwrite each other. A lock held from
// reading the tail to the write keeps another writer's half-written record from being taken
// for a torn one.
Status append_closed(const QString& path, const QByteArray& record, const QByteArray& terminator) {
    auto fail = [&](const QString& reason) {
        return Status::failure(QStringLiteral("cannot append to %1: %2").arg(path, reason));
    };
    // Only the last terminator-length bytes are needed to judge how the file ends.
    const qint64 want = terminator.size();
#ifdef Q_OS_WIN
    // QFile's Append only seeks to the end when it opens; FILE_APPEND_DATA appends at every
    // write.
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()),
                           FILE_APPEND_DATA | FILE_READ_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return fail(qt_error_string(int(GetLastError())));
    }
    // Windows locks are mandatory: lock one byte far past any real end, so readers of the
    // text are never blocked.
    OVERLAPPED lock_at{};
    lock_at.OffsetHigh = 0x40000000;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock_at)) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        return fail(qt_error_string(int(error)));
    }
    auto done = [&](const QString& reason) {
        UnlockFileEx(h, 0, 1, 0, &lock_at);
        CloseHandle(h);
        return reason.isEmpty() ? Status() : fail(reason);
    };
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) {
        return done(qt_error_string(int(GetLastError())));
    }
    // A 1-byte file with terminator "\r\n" gives a 1-byte tail.
    QByteArray tail(int(std::min<qint64>(want, size.QuadPart)), '\0');
    if (!tail.isEmpty()) {
        OVERLAPPED read_at{};
        // OVERLAPPED takes the read offset as low and high 32-bit halves.
        const quint64 from = quint64(size.QuadPart - tail.size());
        read_at.Offset = DWORD(from & 0xFFFFFFFFu);
        read_at.OffsetHigh = DWORD(from >> 32);
        DWORD got = 0;
        if (!ReadFile(h, tail.data(), DWORD(tail.size()), &got, &read_at)) {
            return done(qt_error_string(int(GetLastError())));
        }
        tail.truncate(int(got));
    }
    const QByteArray bytes = closing(tail, terminator) + record;
    DWORD written = 0;
    if (!WriteFile(h, bytes.constData(), DWORD(bytes.size()), &written, nullptr)) {
        return done(qt_error_string(int(GetLastError())));
    }
    if (written != DWORD(bytes.size())) {
        return done(QStringLiteral("only %1 of %2 bytes written").arg(written).arg(bytes.size()));
    }
    return done({});
#else
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return fail(qt_error_string(errno));
    }
    // Every exit after a successful open goes through done, so the descriptor, and with it the
    // lock, is closed once.
    auto done = [&](int error, const QString& reason = {}) {
        ::close(fd);  // also releases the lock
        if (error != 0) {
            return fail(qt_error_string(error));
        }
        return reason.isEmpty() ? Status() : fail(reason);
    };
    int locked = -1;
    do {
        // Blocks until any other appender has closed, retrying when a signal interrupts the wait.
        locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        return done(errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return done(errno);
    }
    QByteArray tail(qsizetype(std::min<qint64>(want, st.st_size)), '\0');
    if (!tail.isEmpty()) {
        // pread reads at an offset without moving the file position. O_APPEND sends the write to
        // the end regardless.
        const ssize_t got = ::pread(fd, tail.data(), size_t(tail.size()), st.st_size - tail.size());
        if (got < 0) {
            return done(errno);
        }
        tail.truncate(got);
    }
    // One write holds the closing and the record, so nothing can come between them.
    const QByteArray bytes = closing(tail, terminator) + record;
    ssize_t written = -1;
    do {
        written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        return done(errno);
    }
    if (written != bytes.size()) {
        // Passing 0 makes done report the byte counts instead of an errno text.
        return done(0,
                    QStringLiteral("only %1 of %2 bytes written").arg(written).arg(bytes.size()));
    }
    // On success the descriptor is closed here, not in done, so a close error can still be
    // reported.
    if (::close(fd) != 0) {
        return fail(qt_error_string(errno));
    }
    return {};
#endif
}

}  // namespace

Status append_record(const QString& path, const QByteArray& record, const QByteArray& terminator) {
    return append_closed(path, record, terminator);
}

// missing, when given, is true only for a path that does not exist, which lets callers tell
// absence from other read errors.
Expected<QByteArray> read_all(const QString& path, bool* missing) {
    if (missing) {
        *missing = false;
    }
    QFile file(path);
    if (!file.exists()) {
        if (missing) {
            *missing = true;
        }
        return Expected<QByteArray>::failure(QStringLiteral("%1 does not exist").arg(path));
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return Expected<QByteArray>::failure(
            QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    }
    return file.readAll();
}

// An existing directory counts as success. create_directory makes only the last path component, so
// a missing parent fails with the system's message.
Status make_directory(const QString& path) {
    std::error_code ec;
    const auto fs_path = to_fs_path(path);
    if (std::filesystem::is_directory(fs_path, ec)) {
        return {};
    }
    if (std::filesystem::exists(fs_path, ec)) {
        return Status::failure(
            QStringLiteral("cannot create folder %1: a file of that name is in the way").arg(path));
    }
    // is_directory and exists may have set ec for a path that is simply absent.
    ec.clear();
    std::filesystem::create_directory(fs_path, ec);
    if (ec) {
        return Status::failure(QStringLiteral("cannot create folder %1: %2")
                                   .arg(path, QString::fromStdString(ec.message())));
    }
    return {};
}

}  // namespace text_file
