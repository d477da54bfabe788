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

// Which endpoints still owe the slot's current reading. A changed reading is owed to both;
// one that failed to go out stays owed until it does or the reading changes.
struct UploadState {
    Reading pre_getvalue;
    bool primary_owed = false;
    bool secondary_owed = false;

    // Sends what is owed, primary first; no secondary request while the primary fails.
    // `send` performs one request and says whether it completed.
    void offer(const Reading& r, const std::function<bool(UploadTarget)>& send);
};
