#include "acquisition/poll_cycle.h"

#include "acquisition/display_form.h"
#include "acquisition/reply_decoder.h"
#include "platform/wait.h"

#include <cstdio>

PollError serial_error(const QString& description) {
    return PollError::of(QString::fromLatin1(kSerialPortError), description);
}

namespace {
HttpClient::Limits http_limits(const Timing& t) {
    return {t.http_timeout_ms, t.http_total_ms, t.http_max_body};
}
}  // namespace

PollCycle::PollCycle(const AppContext& ctx, std::array<std::optional<DeviceSettings>, 2> settings,
                     std::array<SlotRuntime, kSlotCapacity>& runtime)
    : ctx_(ctx),
      settings_(std::move(settings)),
      runtime_(runtime),
      http_(http_limits(ctx.timing)) {}

void PollCycle::run() {
    for (int i = 0; i < int(settings_.size()); ++i) {
        poll_slot(i);
    }
    reset_lines_.clear();
}

void PollCycle::log(LogPrefix prefix, const DeviceSettings& s, const QString& text) {
    const QByteArray entry = error_log_entry(prefix, ctx_.nowtime, s, text);
    // The day's file is chosen at the moment of writing; a log that cannot be written
    // must not stop the cycle.
    if (Status st = append_error_log(ctx_.error_log_dir(), ctx_.clock().date(), entry); !st) {
        std::fprintf(stderr, "orvel-hub: %s\n", st.error().toLocal8Bit().constData());
    }
}

Status PollCycle::open_configured(SerialLine& line, const DeviceSettings& s) {
    if (Status st = line.open(s.comport, s.baudrate, s.databit); !st) {
        return st;
    }
    return line.apply(s.parity, s.stopbits);
}

bool PollCycle::port_reset(int index) {
    const DeviceSettings& s = *settings_[index];
    auto line = std::make_unique<SerialLine>();
    if (Status st = open_configured(*line, s); !st) {
        log(LogPrefix::PortReset, s, serial_error(st.error()).kind_and_description());
        pause_for(ctx_.timing.failure_pause_ms);
        return false;
    }
    reset_lines_.push_back(std::move(line));
    return true;
}

bool PollCycle::send_upload(int index, UploadTarget target, const Reading& r) {
    const DeviceSettings& s = *settings_[index];
    const QByteArray query = upload_query(s.regcode, r);
    const QByteArray url = target == UploadTarget::Primary
                               ? primary_upload_url(ctx_.endpoints.rest_server2, query)
                               : secondary_upload_url(ctx_.endpoints.rest_server3, query);
    auto answer = http_.get(url);
    if (!answer) {
        log(LogPrefix::None, s, answer.error());
        return false;
    }
    return true;
}

void PollCycle::poll_slot(int index) {
    SlotRuntime& slot = runtime_[index];
    if (!settings_[index]) {
        return;
    }
    const DeviceSettings& s = *settings_[index];
    if (s.comport == QLatin1String("NONE") || s.regcode.isEmpty()) {
        slot.readvalue.set(QStringLiteral("Not Registered"));
        return;
    }
    ++polls_;
    Reading reading = Reading::number(0);
    std::optional<PollError> failure;
    SerialLine line;
    [&] {
        if (Status st = open_configured(line, s); !st) {
            failure = serial_error(st.error());
            return;
        }
        if (!line.is_open()) {
            return;
        }
        const QByteArray command = s.command.toUtf8() + QByteArrayLiteral("\r\n");
        if (Status st = line.send(command, ctx_.timing.read_total_ms); !st) {
            log(LogPrefix::None, s, st.error());
        }
        const SerialLine::ReadLimits limits{ctx_.timing.read_gap_ms, ctx_.timing.read_total_ms,
                                            ctx_.timing.max_line_bytes};
        auto received = line.read_line(limits);
        reading = Reading::text(received ? display_form(*received) : QStringLiteral("no_return"));
        slot.rowdata.set(QStringLiteral("row data:") + reading.as_text());
        if (Status st = line.close(); !st) {
            failure = serial_error(st.error());
            return;
        }
        Decoded decoded = decode_reply(reading.as_text(), s.command, slot.tracking.pre_x);
        reading = decoded.reading;
        if (decoded.failure) {
            failure = decoded.failure;
            return;
        }
        slot.tracking.track(reading, decoded.progress_in, [&] { return port_reset(index); });
    }();
    if (failure) {
        log(LogPrefix::PollFailed, s, failure->kind_and_description());
        pause_for(ctx_.timing.failure_pause_ms);
    }
    slot.tracking.record(reading);
    slot.upload.offer(reading,
                      [&](UploadTarget target) { return send_upload(index, target, reading); });
    slot.readvalue.set(reading.text_form());
}
