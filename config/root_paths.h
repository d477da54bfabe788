#pragma once

#include <QString>

// Every file of the program lies below one root folder; paths use '/' on every platform.
struct RootPaths {
    QString root;  // ends with '/'

    QString path(const QString& relative) const { return root + relative; }
    QString config_path() const { return path(QStringLiteral("ORVEL_set/config.ini")); }
    QString last_device_path() const { return path(QStringLiteral("ORVEL_set/last_device.txt")); }
    QString endpoints_path() const { return path(QStringLiteral("ORVEL_set/endpoints.ini")); }
    QString error_log_dir() const { return path(QStringLiteral("ORVEL_set/error_log/")); }
    QString png_path(const QString& name) const {
        return path(QStringLiteral("ORVEL_set/images/png/") + name);
    }
};
