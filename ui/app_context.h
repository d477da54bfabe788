#pragma once

#include "acquisition/timing.h"
#include "config/endpoints.h"
#include "config/root_paths.h"
#include "platform/http_transport.h"
#include "platform/port_enumerator.h"
#include "platform/serial_line.h"
#include "ui/message_boxes.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

inline constexpr const char* kWindowTitle =
    "Sorrin ORVEL ( IoT device and network solutions ) Ver 1.2.1";
inline constexpr int kWindowWidth = 660;
inline constexpr int kWindowHeight = 650;

// Everything a screen needs besides the main window. Handed in as values so tests can run
// the whole program in a temporary folder with shortened times and answered message boxes.
struct AppContext : RootPaths {
    Endpoints endpoints;
    QString nowtime;  // start-up time stamp, "%Y-%m-%d %H:%M:%S"
    Timing timing;
    std::shared_ptr<MessageBoxes> messages;
    std::shared_ptr<PortEnumerator> ports;
    std::shared_ptr<SerialPorts> serial;
    std::shared_ptr<HttpTransport> http;
    std::function<QString()> mac_text;
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    HttpTransport::Limits http_limits() const {
        return {timing.http_timeout_ms, timing.http_total_ms, timing.http_max_body,
                timing.inline_wait_ms};
    }
};
