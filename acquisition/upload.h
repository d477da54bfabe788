#pragma once

#include "acquisition/reading.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Percent-encodes the UTF-8 bytes of a query value, keeping A-Z a-z 0-9 - . _ ~ ! $ ' ( ) * + , ; =
// : @ / ?
QByteArray encode_query_value(const QString& value);

// "?type=SP_POST_ORVEL&ID=<code>&XVALUE=<reading>", each value encoded.
QByteArray upload_query(const QString& regcode, const Reading& reading);
// http:// + rest_server2 (which carries the path) + query.
QByteArray primary_upload_url(const QString& rest_server2, const QByteArray& query);
// http:// + rest_server3 + / + query.
QByteArray secondary_upload_url(const QString& rest_server3, const QByteArray& query);

enum class UploadTarget { Primary, Secondary };

// When an owed reading is tried again: at the next poll after the first failure, then after
// `first_ms`, twice that, and so on, never more than `max_ms` apart.
struct ResendPolicy {
    int first_ms = 2000;
    int max_ms = 60000;
    qint64 delay_after(int failures) const;
};

// Which endpoints still owe the slot's current reading. A changed reading is owed to both and
// sent at once; one that failed to go out stays owed until it does or the reading changes,
// and is tried again on the policy's schedule.
struct UploadState {
    Reading pre_getvalue;
    bool primary_owed = false;
    bool secondary_owed = false;
    int failures = 0;        // failed attempts at the owed reading
    qint64 next_try_ms = 0;  // monotonic time from which it may be tried again

    // Sends what is owed and due, primary first; no secondary request while the primary fails.
    // `send` performs one request and says whether it completed.
    void offer(const Reading& r, qint64 now_ms, const ResendPolicy& policy,
               const std::function<bool(UploadTarget)>& send);
};
