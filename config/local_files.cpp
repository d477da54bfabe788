/*
 * Sets up the folder tree below the root on first start: the root, ORVEL_set, its error_log
 * folder, the images copied out of the program's Qt resources, and a first-start config.ini from
 * default_config_text. Paths are built by appending to root_path, so it must end with '/'.
 */
#include "config/local_files.h"

#include "config/default_texts.h"
#include "platform/text_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Built once on first call and kept for the rest of the program's run.
const QList<CarriedImage>& carried_images() {
    static const QList<CarriedImage> images = {
        {"ORVEL_set/images/png/logo.jpg", ":/images/png/logo.jpg"},
        {"ORVEL_set/images/logo.ico", ":/images/logo.ico"},
        {"ORVEL_set/images/png/bit.png", ":/images/png/bit.png"},
        {"ORVEL_set/images/png/byte.png", ":/images/png/byte.png"},
        {"ORVEL_set/images/png/connect.png", ":/images/png/connect.png"},
        {"ORVEL_set/images/png/link.png", ":/images/png/link.png"},
        {"ORVEL_set/images/png/credit_card.png", ":/images/png/credit_card.png"},
        {"ORVEL_set/images/png/ip.png", ":/images/png/ip.png"},
        {"ORVEL_set/images/png/lan_port.png", ":/images/png/lan_port.png"},
        {"ORVEL_set/images/png/mac_address.png", ":/images/png/mac_address.png"},
        {"ORVEL_set/images/png/metrics3.png", ":/images/png/metrics3.png"},
        {"ORVEL_set/images/png/password.png", ":/images/png/password.png"},
        {"ORVEL_set/images/png/treasure_chest.png", ":/images/png/treasure_chest.png"},
        {"ORVEL_set/images/png/spam.png", ":/images/png/spam.png"},
    };
    return images;
}

QString default_root_path() {
#ifdef Q_OS_WIN
    return QStringLiteral("C:/ORVEL_Hub/");
#else
    return QDir::homePath() + QStringLiteral("/ORVEL_Hub/");
#endif
}

static Status write_carried_image(const QString& root_path, const CarriedImage& image) {
    QFile source(QString::fromLatin1(image.resource));
    if (!source.open(QIODevice::ReadOnly)) {
        return Status::failure(
            QStringLiteral("the program carries no image %1").arg(image.resource));
    }
    // The resource's bytes are written unchanged to the path below root_path.
    return text_file::write_atomic(root_path + QString::fromLatin1(image.path), source.readAll());
}

Status prepare_local_files(const QString& root_path) {
    // The root is passed without its trailing '/', so "C:/ORVEL_Hub/" is created as
    // "C:/ORVEL_Hub", before ORVEL_set and ORVEL_set/error_log/; each folder follows its parent,
    // so the order matters.
    QString root = root_path;
    if (root.endsWith(QLatin1Char('/'))) {
        root.chop(1);
    }
    for (const QString& dir : {root, root_path + QStringLiteral("ORVEL_set"),
                               root_path + QStringLiteral("ORVEL_set/error_log/")}) {
        if (Status s = text_file::make_directory(dir); !s) {
            return s;
        }
    }
    const QString images = root_path + QStringLiteral("ORVEL_set/images");
    // Images are written only when the images folder is absent; if the folder exists, missing
    // images are not written again.
    if (!QFileInfo(images).isDir()) {
        for (const QString& dir : {images, images + QStringLiteral("/png")}) {
            if (Status s = text_file::make_directory(dir); !s) {
                return s;
            }
        }
        for (const CarriedImage& image : carried_images()) {
            if (Status s = write_carried_image(root_path, image); !s) {
                return s;
            }
        }
    }
    const QString config = root_path + QStringLiteral("ORVEL_set/config.ini");
    // A folder named config.ini is not a file and cannot be written over, so it stops the setup
    // with its own message.
    if (!QFileInfo(config).isFile()) {
        if (QFileInfo::exists(config)) {
            return Status::failure(
                QStringLiteral("cannot write %1: a folder of that name is in the way").arg(config));
        }
        return text_file::write_atomic(config, default_config_text(DefaultText::FirstStart));
    }
    return {};
}

QString format_nowtime(const QDateTime& t) {
    // HH is the 24-hour clock, so 2 p.m. shows as 14.
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
