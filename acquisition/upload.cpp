/*
 * Builds the upload query and URLs for a reading and keeps the resend state of each slot. offer
 * compares the reading with the previous one and checks the schedule, then calls the supplied send
 * for the primary and then the secondary endpoint. After a failure it sets the next try time from
 * delay_after's doubling backoff.
 */
#include "acquisition/upload.h"

#include "config/endpoints.h"

#include <algorithm>

QByteArray encode_query_value(const QString& value) {
    // Any other byte of the UTF-8 form is percent-encoded with uppercase hex. For example, a space
    // becomes %20 and & becomes %26.
    static const QByteArray kept = QByteArrayLiteral("-._~!$'()*+,;=:@/?");
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    constexpr char hex[] = "0123456789ABCDEF";
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        const bool alnum =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum || kept.contains(char(c))) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

QByteArray upload_query(const QString& regcode, const Reading& reading) {
    return QByteArrayLiteral("?type=") + rest_SP_POST_ORVEL + QByteArrayLiteral("&ID=") +
           encode_query_value(regcode) + QByteArrayLiteral("&XVALUE=") +
           encode_query_value(reading.text_form());
}

QByteArray primary_upload_url(const QString& rest_server2, const QByteArray& query) {
    return QByteArrayLiteral("http://") + rest_server2.toUtf8() + query;
}

QByteArray secondary_upload_url(const QString& rest_server3, const QByteArray& query) {
    return QByteArrayLiteral("http://") + rest_server3.toUtf8() + '/' + query;
}

qint64 ResendPolicy::delay_after(int failures) const {
    // With a first delay of 2000 and a maximum of 60000: failure 1 retries at the next poll, 2
    // waits 2000, 3 waits 4000, 4 waits 8000, and from 7 on the wait is capped at 60000.
    if (failures <= 1) {
        return 0;
    }
    qint64 delay = first_ms;
    for (int i = 2; i < failures && delay < max_ms; ++i) {
        delay *= 2;
    }
    return std::min<qint64>(delay, max_ms);
}

void UploadState::offer(const Reading& r, qint64 now_ms, const ResendPolicy& policy,
                        const std::function<bool(UploadTarget)>& send) {
    const bool changed = !(r == pre_getvalue);
    pre_getvalue = r;
    if (changed) {
        primary_owed = true;
        secondary_owed = true;
        failures = 0;
    } else if (!(primary_owed || secondary_owed) || now_ms < next_try_ms) {
        return;
    }
    bool ok = true;
    if (primary_owed) {
        ok = send(UploadTarget::Primary);
        primary_owed = !ok;
    }
    // A failed primary skips the secondary, which stays owed untried.
    if (ok && secondary_owed) {
        ok = send(UploadTarget::Secondary);
        secondary_owed = !ok;
    }
    if (ok) {
        failures = 0;
        return;
    }
    // Counts consecutive failed offers; a new reading resets it.
    ++failures;
    next_try_ms = now_ms + policy.delay_after(failures);
}
