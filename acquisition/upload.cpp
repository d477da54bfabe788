#include "acquisition/upload.h"

#include "app/context.h"

QByteArray encode_query_value(const QString& value) {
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

void UploadState::offer(const Reading& r, const std::function<bool(UploadTarget)>& send) {
    if (!(r == pre_getvalue)) {
        primary_owed = true;
        secondary_owed = true;
    }
    bool primary_ok = true;
    if (primary_owed) {
        primary_ok = send(UploadTarget::Primary);
        primary_owed = !primary_ok;
    }
    if (primary_ok && secondary_owed) {
        secondary_owed = !send(UploadTarget::Secondary);
    }
    pre_getvalue = r;
}
