#include "platform/text_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <system_error>

namespace text_file {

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

QString decode(const QByteArray& bytes) {
    return QString::fromLocal8Bit(bytes);
}

std::filesystem::path to_fs_path(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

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

Status append_record(const QString& path, const QByteArray& record, const QByteArray& terminator) {
    QFile file(path);
    auto fail = [&] {
        return Status::failure(
            QStringLiteral("cannot append to %1: %2").arg(path, file.errorString()));
    };
    if (!file.open(QIODevice::ReadWrite)) {
        return fail();
    }
    const qint64 size = file.size();
    if (size > 0) {
        // Only the tail can be torn; records are short, so a few kilobytes hold its start.
        const qint64 tail_size = std::min<qint64>(size, 64 * 1024);
        if (!file.seek(size - tail_size)) {
            return fail();
        }
        const QByteArray tail = file.read(tail_size);
        if (!tail.endsWith(terminator)) {
            const qsizetype last = tail.lastIndexOf(terminator);
            const qint64 keep = last >= 0 ? size - tail_size + last + terminator.size()
                                          : (tail_size == size ? 0 : size);
            if (keep < size && !file.resize(keep)) {
                return fail();
            }
        }
    }
    if (!file.seek(file.size())) {
        return fail();
    }
    // One write call, so a record is never split between two writes of ours.
    if (file.write(record) != record.size() || !file.flush()) {
        return fail();
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        return fail();
    }
    return {};
}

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
    ec.clear();
    std::filesystem::create_directory(fs_path, ec);
    if (ec) {
        return Status::failure(QStringLiteral("cannot create folder %1: %2")
                                   .arg(path, QString::fromStdString(ec.message())));
    }
    return {};
}

}  // namespace text_file
