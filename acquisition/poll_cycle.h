#pragma once

#include "acquisition/error_log.h"
#include "acquisition/poll_error.h"
#include "acquisition/reading.h"
#include "acquisition/repeat_tracker.h"
#include "acquisition/timing.h"
#include "acquisition/upload.h"
#include "config/device_settings.h"
#include "config/endpoints.h"
#include "platform/http_transport.h"
#include "platform/serial_line.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

inline constexpr int kSlotCapacity = 6;

// What the cycle shows of each slot. The data screen maps it onto its labels; a headless
// runner keeps it for its status.
class PollSink {
  public:
    virtual ~PollSink() = default;
    virtual void rowdata(int slot, const QString& text) = 0;
    virtual void readvalue(int slot, const QString& text) = 0;
};

// Everything the cycle uses, handed in.
struct PollEnv {
    Endpoints endpoints;
    Timing timing;
    QString log_dir;  // ends with '/'
    QString nowtime;  // start-up time stamp carried by every entry
    std::shared_ptr<SerialPorts> serial;
    std::shared_ptr<HttpTransport> http;
    // The wall clock names the day's log file at the moment of writing.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    // The resend schedule runs on a clock that never jumps.
    std::function<qint64()> monotonic_ms = [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };
    // The pause after a failed poll; the whole program stands still meanwhile.
    std::function<void(int ms)> pause;
};

// One error-log entry as it was written, for whoever reports on the cycle.
struct LogEvent {
    int slot = 0;
    LogPrefix prefix = LogPrefix::None;
    QString text;
};

// The runtime state of one slot; it starts afresh with every cycle.
struct SlotState {
    QString rowdata;
    QString readvalue;
    RepeatTracker tracking;  // pre, pre_x, repeat_count
    UploadState upload;      // pre_getvalue and what each endpoint still owes
    QDateTime last_poll;     // when the last poll of the slot ended
    bool last_poll_failed = false;
    QString last_error;  // the last entry written for the slot
};

// One run of the poll cycle over the slots, with the serial exchange, the error log,
// the port reset and the upload.
class PollCycle {
  public:
    PollCycle(PollEnv env, std::array<std::optional<DeviceSettings>, 2> settings,
              PollSink* sink = nullptr);

    void run();
    int polls_done() const { return polls_; }
    const SlotState& slot(int index) const { return slots_[index]; }
    const std::optional<DeviceSettings>& settings(int index) const { return settings_[index]; }
    // A slot with a port and a code; the others are not polled.
    static bool eligible(const DeviceSettings& s);

    // Called after each entry is written (or failed to be written).
    std::function<void(const LogEvent&)> on_log;
    // Called after a port reset reopened a slot's port.
    std::function<void(int slot)> on_port_reset;
    // The monotonic time the cycle's resend schedule runs on.
    qint64 now_ms() const { return env_.monotonic_ms(); }

  private:
    void poll_slot(int index);
    bool port_reset(int index);
    bool send_upload(int index, UploadTarget target, const Reading& r);
    void log(int index, LogPrefix prefix, const QString& text);
    Status open_configured(SerialLine& line, const DeviceSettings& s);
    void show_rowdata(int index, const QString& text);
    void show_readvalue(int index, const QString& text);
    void pause(int ms);

    PollEnv env_;
    std::array<std::optional<DeviceSettings>, 2> settings_;
    PollSink* sink_;
    std::array<SlotState, kSlotCapacity> slots_;
    // Connections a port reset opened; closed when the run ends.
    std::vector<std::unique_ptr<SerialLine>> reset_lines_;
    int polls_ = 0;
    QString log_trouble_;  // why the log could not be written last time, said once
};

PollError serial_error(const QString& description);
