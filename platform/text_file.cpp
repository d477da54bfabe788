#include "platform/text_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <system_error>

namespace text_file {

QByteArray line_end() {
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

QByteArray encode(const QString& text) { return text.toLocal8Bit(); }

QString decode(const QByteArray& bytes) { return QString::fromLocal8Bit(bytes); }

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

Status append(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return Status::failure(
            QStringLiteral("cannot append to %1: %2").arg(path, file.errorString()));
    }
    // One write call, so an entry is never split between two writes of ours.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        return Status::failure(
            QStringLiteral("cannot append to %1: %2").arg(path, file.errorString()));
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        return Status::failure(
            QStringLiteral("cannot append to %1: %2").arg(path, file.errorString()));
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
