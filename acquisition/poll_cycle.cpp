/*
 * Runs one pass of polling over the configured slots. For each eligible slot it opens the serial
 * line, sends the command, reads one reply line, decodes it, tracks repeats that may trigger a
 * port reset, and offers the reading for upload to two HTTP endpoints. Failures go to the daily
 * error log and are followed by a blocking pause. run() never clears slots_, so tracking and
 * upload state carry over between runs of the same object. Lines opened by port resets are held in
 * reset_lines_ until the run ends.
 */
#include "acquisition/poll_cycle.h"

#include "acquisition/display_form.h"
#include "acquisition/reply_decoder.h"
#include "platform/wait.h"

#include <cstdio>

PollError serial_error(const QString& description) {
    return PollError::of(QString::fromLatin1(kSerialPortError), description);
}

PollCycle::PollCycle(PollEnv env, std::array<std::optional<DeviceSettings>, 2> settings,
                     PollSink* sink)
    : env_(std::move(env)), settings_(std::move(settings)), sink_(sink) {}

bool PollCycle::eligible(const DeviceSettings& s) {
    return s.comport != QLatin1String("NONE") && !s.regcode.isEmpty();
}

void PollCycle::run() {
    // settings_ holds two entries while slots_ holds kSlotCapacity, so only the first two slots
    // are ever polled.
    for (int i = 0; i < int(settings_.size()); ++i) {
        poll_slot(i);
    }
    // Releases the lines that port resets kept, only after every slot has been polled.
    reset_lines_.clear();
}

void PollCycle::pause(int ms) {
    // An injected pause replaces the blocking pause_for.
    if (env_.pause) {
        env_.pause(ms);
    } else {
        pause_for(ms);
    }
}

void PollCycle::show_rowdata(int index, const QString& text) {
    slots_[index].rowdata = text;
    if (sink_) {
        sink_->rowdata(index, text);
    }
}

void PollCycle::show_readvalue(int index, const QString& text) {
    slots_[index].readvalue = text;
    if (sink_) {
        sink_->readvalue(index, text);
    }
}

void PollCycle::log(int index, LogPrefix prefix, const QString& text) {
    const DeviceSettings& s = *settings_[index];
    const QByteArray entry = error_log_entry(prefix, env_.nowtime, s, text);
    slots_[index].last_error = text;
    // The day's file is chosen at the moment of writing; a log that cannot be written
    // must not stop the cycle.
    if (Status st = append_error_log(env_.log_dir, env_.clock().date(), entry); !st) {
        // Warns on stderr only when the reason changes, so a log folder that stays unwritable is
        // reported once rather than on every poll. A successful write forgets the reason, so a
        // later failure is reported again.
        if (st.error() != log_trouble_) {
            log_trouble_ = st.error();
            std::fprintf(stderr, "orvel-hub: the error log cannot be written: %s\n",
                         st.error().toLocal8Bit().constData());
        }
    } else {
        log_trouble_.clear();
    }
    // Fires whether or not the write succeeded.
    if (on_log) {
        on_log(LogEvent{index, prefix, text});
    }
}

Status PollCycle::open_configured(SerialLine& line, const DeviceSettings& s) {
    if (Status st = line.open(s.comport, s.baudrate, s.databit); !st) {
        return st;
    }
    // Parity and stop bits are applied only after the open succeeded.
    return line.apply(s.parity, s.stopbits);
}

bool PollCycle::port_reset(int index) {
    const DeviceSettings& s = *settings_[index];
    auto line = env_.serial->line();
    if (Status st = open_configured(*line, s); !st) {
        log(index, LogPrefix::PortReset, serial_error(st.error()).kind_and_description());
        pause(env_.timing.failure_pause_ms);
        return false;
    }
    // The reopened line is kept rather than closed, so it lives until run() clears reset_lines_.
    reset_lines_.push_back(std::move(line));
    if (on_port_reset) {
        on_port_reset(index);
    }
    return true;
}

bool PollCycle::send_upload(int index, UploadTarget target, const Reading& r) {
    const DeviceSettings& s = *settings_[index];
    const QByteArray query = upload_query(s.regcode, r);
    const QByteArray url = target == UploadTarget::Primary
                               ? primary_upload_url(env_.endpoints.rest_server2, query)
                               : secondary_upload_url(env_.endpoints.rest_server3, query);
    const HttpTransport::Limits limits{env_.timing.http_timeout_ms, env_.timing.http_total_ms,
                                       env_.timing.http_max_body, env_.timing.inline_wait_ms};
    auto answer = env_.http->get(url, limits);
    // Logged without prefix. Returning false leaves the target owed in UploadState.
    if (!answer) {
        log(index, LogPrefix::None, answer.error());
        return false;
    }
    return true;
}

void PollCycle::poll_slot(int index) {
    if (!settings_[index]) {
        return;
    }
    SlotState& slot = slots_[index];
    const DeviceSettings& s = *settings_[index];
    if (!eligible(s)) {
        show_readvalue(index, QStringLiteral("Not Registered"));
        return;
    }
    // Counts every eligible poll, whether it fails or not.
    ++polls_;
    // If the open fails, this 0 is what tracking, upload and the display receive.
    Reading reading = Reading::number(0);
    std::optional<PollError> failure;
    std::unique_ptr<SerialLine> line = env_.serial->line();
    // Each failing step can return early, while the logging, recording and upload below still run
    // for every eligible slot.
    [&] {
        if (Status st = open_configured(*line, s); !st) {
            failure = serial_error(st.error());
            return;
        }
        if (!line->is_open()) {
            return;
        }
        // The first of the three that fails skips the others; the poll goes on with the read.
        const QByteArray command = s.command.toUtf8() + QByteArrayLiteral("\r\n");
        Status sent = line->discard_input();
        if (sent) {
            sent = line->discard_output();
        }
        if (sent) {
            sent = line->write(command, env_.timing.read_total_ms, env_.timing.inline_wait_ms);
        }
        // A send failure is logged but is not the poll's failure. The read still runs and may end
        // as no_return.
        if (!sent) {
            log(index, LogPrefix::None, sent.error());
        }
        const SerialLine::ReadLimits limits{env_.timing.read_gap_ms, env_.timing.read_total_ms,
                                            env_.timing.max_line_bytes, env_.timing.inline_wait_ms};
        auto received = line->read_line(limits);
        // A missing line becomes no_return. A counter slot then fails to decode it, because its
        // field "urn" is not hexadecimal, and a scale slot turns it into an empty reading. An
        // empty line arrives as b''.
        reading = Reading::text(received ? display_form(*received) : QStringLiteral("no_return"));
        show_rowdata(index, QStringLiteral("row data:") + reading.as_text());
        // A close failure skips decoding, so the reading stays the raw display text.
        if (Status st = line->close(); !st) {
            failure = serial_error(st.error());
            return;
        }
        Decoded decoded = decode_reply(reading.as_text(), s.command, slot.tracking.pre_x);
        reading = decoded.reading;
        if (decoded.failure) {
            failure = decoded.failure;
            return;
        }
        // Tracking runs only after a successful decode.
        slot.tracking.track(reading, decoded.progress_in, [&] { return port_reset(index); });
    }();
    line.reset();
    // Only open, close and decode failures set this flag; send and upload failures do not.
    slot.last_poll_failed = failure.has_value();
    if (failure) {
        log(index, LogPrefix::PollFailed, failure->kind_and_description());
        pause(env_.timing.failure_pause_ms);
    }
    // Runs for every eligible poll, so after a failed open pre_x holds the number 0.
    slot.tracking.record(reading);
    const ResendPolicy policy{env_.timing.resend_first_ms, env_.timing.resend_max_ms};
    // The resend schedule runs on the monotonic clock, so wall-clock jumps do not shift it.
    slot.upload.offer(reading, env_.monotonic_ms(), policy,
                      [&](UploadTarget target) { return send_upload(index, target, reading); });
    show_readvalue(index, reading.text_form());
    slot.last_poll = env_.clock();
}
