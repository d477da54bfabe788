#pragma once

#include "acquisition/error_log.h"
#include "acquisition/poll_error.h"
#include "acquisition/reading.h"
#include "acquisition/repeat_tracker.h"
#include "acquisition/upload.h"
#include "app/context.h"
#include "config/device_settings.h"
#include "platform/http_client.h"
#include "platform/serial_line.h"

#include <QLabel>
#include <QPointer>

#include <array>
#include <memory>
#include <optional>
#include <vector>

// A text shown by every label bound to it.
class DisplayText {
  public:
    void bind(QLabel* label) {
        label_ = label;
        label->setText(text_);
    }
    void set(const QString& text) {
        text_ = text;
        if (label_)
            label_->setText(text_);
    }
    const QString& get() const { return text_; }

  private:
    QString text_;
    QPointer<QLabel> label_;
};

inline constexpr int kSlotCapacity = 6;

// The per-slot runtime state of one data screen; it starts afresh with every build.
struct SlotRuntime {
    DisplayText rowdata;
    DisplayText readvalue;
    QString error_connect = QStringLiteral("on");
    RepeatTracker tracking;  // pre, pre_x, repeat_count
    UploadState upload;      // pre_getvalue and what each endpoint still owes
};

// One run of the poll cycle over the slots, with the serial exchange, the error log,
// the port reset and the upload.
class PollCycle {
  public:
    PollCycle(const AppContext& ctx, std::array<std::optional<DeviceSettings>, 2> settings,
              std::array<SlotRuntime, kSlotCapacity>& runtime);

    void run();
    int polls_done() const { return polls_; }

  private:
    void poll_slot(int index);
    bool port_reset(int index);
    bool send_upload(int index, UploadTarget target, const Reading& r);
    void log(LogPrefix prefix, const DeviceSettings& s, const QString& text);
    Status open_configured(SerialLine& line, const DeviceSettings& s);

    AppContext ctx_;
    std::array<std::optional<DeviceSettings>, 2> settings_;
    std::array<SlotRuntime, kSlotCapacity>& runtime_;
    QtHttpClient http_;
    // Connections a port reset opened; closed when the run ends.
    std::vector<std::unique_ptr<SerialLine>> reset_lines_;
    int polls_ = 0;
};

PollError serial_error(const QString& description);
