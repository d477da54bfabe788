#pragma once

#include "platform/message_boxes.h"
#include "platform/port_enumerator.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

// Deployment settings for the web service; the program never writes them.
struct Endpoints {
    QString rest_server;
    QString rest_port = QStringLiteral("8089");
    QString rest_server2;
    QString rest_server3;
};

// Durations and bounds of the serial exchange and HTTP; tests shorten them.
struct Timing {
    int poll_interval_ms = 500;
    int read_gap_ms = 1000;     // the port's read time-out: 1 s per missing byte
    int read_total_ms = 5000;   // a line never holds the poll longer than this
    int max_line_bytes = 4096;  // nor grows beyond this
    int failure_pause_ms = 3000;
    int http_timeout_ms = 5000;  // connecting, and each wait for data
    int http_total_ms = 30000;   // a whole request
    qint64 http_max_body = 1 << 20;
};

inline constexpr const char* rest_SP_reg_ORVEL = "SP_reg_ORVEL";
inline constexpr const char* rest_SP_POST_ORVEL = "SP_POST_ORVEL";
inline constexpr const char* kWindowTitle =
    "Sorrin ORVEL ( IoT device and network solutions ) Ver 1.2.1";
inline constexpr int kWindowWidth = 660;
inline constexpr int kWindowHeight = 650;

// Everything a screen needs besides the main window. Handed in as values so tests can run
// the whole program in a temporary folder with shortened times and answered message boxes.
struct AppContext {
    QString root_path;  // ends with '/'
    Endpoints endpoints;
    QString nowtime;  // start-up time stamp, "%Y-%m-%d %H:%M:%S"
    Timing timing;
    std::shared_ptr<MessageBoxes> messages;
    std::shared_ptr<PortEnumerator> ports;
    std::function<QString()> mac_text;
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    QString path(const QString& relative) const { return root_path + relative; }
    QString config_path() const { return path(QStringLiteral("ORVEL_set/config.ini")); }
    QString last_device_path() const { return path(QStringLiteral("ORVEL_set/last_device.txt")); }
    QString error_log_dir() const { return path(QStringLiteral("ORVEL_set/error_log/")); }
    QString png_path(const QString& name) const {
        return path(QStringLiteral("ORVEL_set/images/png/") + name);
    }
};

QString format_nowtime(const QDateTime& t);
