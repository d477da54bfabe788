/*
 * Builds the enrolment request address and sorts the reply into one of four kinds. enrolment_url
 * joins server, port, a fixed path, the procedure name, the MAC and the port piece, then lets QUrl
 * percent-encode the whole. read_enrolment_reply checks in a fixed order: drop a UTF-8 byte-order
 * mark, parse, stop with NoCode when no port was chosen, then require an array whose first element
 * is an object and read its REG_id.
 */
#include "setup/enrolment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>
#include <QVariant>

QByteArray enrolment_url(const Endpoints& endpoints, const QString& mac,
                         const QString& port_piece) {
    const QString url =
        QStringLiteral("http://") + endpoints.rest_server + QLatin1Char(':') + endpoints.rest_port +
        QStringLiteral("/datasnap/rest/TQxDataModule/spjson/") + QLatin1String(rest_SP_reg_ORVEL) +
        QStringLiteral("?MAC_NO=") + mac + port_piece;
    // The HTTP client's own encoding: a blank goes out as %20, the colons stay.
    return QUrl(url, QUrl::TolerantMode).toEncoded();
}

EnrolmentReply read_enrolment_reply(const QByteArray& body, bool port_chosen) {
    using Kind = EnrolmentReply::Kind;
    QByteArray text = body;
    // The mark is cut so the parser sees the JSON from its first character.
    if (text.startsWith("\xEF\xBB\xBF")) {
        text.remove(0, 3);
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        return {Kind::NotJson,
                {},
                QStringLiteral("the answer is not JSON (%1 at byte %2)")
                    .arg(error.errorString())
                    .arg(error.offset)};
    }
    if (!port_chosen) {
        return {Kind::NoCode, {}, {}};
    }
    if (!doc.isArray() || doc.array().isEmpty() || !doc.array().first().isObject()) {
        return {Kind::Failed, {}, QStringLiteral("the answer holds no result row")};
    }
    const QJsonObject row = doc.array().first().toObject();
    if (!row.contains(QStringLiteral("REG_id"))) {
        return {Kind::NoCode, {}, {}};
    }
    const QJsonValue id = row.value(QStringLiteral("REG_id"));
    QString code;
    if (id.isString()) {
        code = id.toString();
    } else if (id.isDouble() && id.toVariant().typeId() == QMetaType::LongLong) {
        code = QString::number(id.toInteger());
    } else {
        return {Kind::Failed, {}, QStringLiteral("REG_id is neither a whole number nor a text")};
    }
    // An empty string fails here instead of passing as a code.
    if (code.isEmpty()) {
        return {Kind::Failed, {}, QStringLiteral("REG_id is empty")};
    }
    return {Kind::Code, code, {}};
}
