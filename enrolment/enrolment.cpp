/*
 * Enrols a device slot with the web service. register_slot first saves the slot's settings with
 * its code cleared, then requests the URL built by enrolment_url and reads the answer with
 * read_enrolment_reply. When the answer holds a code, it reloads config.ini and saves the code
 * into the slot's section. Each outcome comes back as a RegisterOutcome kind, with the problem
 * text for failures.
 */
#include "enrolment/enrolment.h"

#include "config/ini_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>
#include <QVariant>

QByteArray enrolment_url(const Endpoints& endpoints, const QString& mac,
                         const QString& port_piece) {
    // The host and port come from endpoints, the path names the rest_SP_reg_ORVEL procedure, and
    // the MAC text and port_piece are appended as given before QUrl encodes the whole.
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
    // A leading UTF-8 byte order mark is dropped, since inside the brackets it would not be valid
    // JSON.
    if (text.startsWith("\xEF\xBB\xBF")) {
        text.remove(0, 3);
    }
    // Qt's reader takes only an array or an object at the top; inside an array any JSON
    // value parses, so a bare 5, "ok" or null is JSON too.
    QJsonParseError error{};
    const QJsonDocument wrapped =
        QJsonDocument::fromJson(QByteArrayLiteral("[") + text + QByteArrayLiteral("\n]"), &error);
    // Exactly one value must come out: an empty body wraps to an empty array and "1,2" to two
    // values, and both count as not JSON.
    if (error.error != QJsonParseError::NoError || wrapped.array().size() != 1) {
        (void)QJsonDocument::fromJson(text, &error);  // the error as the body itself gives it
        return {Kind::NotJson,
                {},
                QStringLiteral("the answer is not JSON (%1 at byte %2)")
                    .arg(error.errorString())
                    .arg(error.offset)};
    }
    // With no port chosen, any JSON answer is accepted and no code is read.
    if (!port_chosen) {
        return {Kind::NoCode, {}, {}};
    }
    const QJsonValue doc = wrapped.array().first();
    if (!doc.isArray() || doc.toArray().isEmpty() || !doc.toArray().first().isObject()) {
        return {Kind::Failed, {}, QStringLiteral("the answer holds no result row")};
    }
    const QJsonObject row = doc.toArray().first().toObject();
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
    // A code of blanks would read back as no code at all: the slot would stay unenrolled.
    if (code.trimmed().isEmpty()) {
        return {Kind::Failed, {}, QStringLiteral("REG_id is empty")};
    }
    return {Kind::Code, code, {}};
}

RegisterOutcome register_slot(const RegisterForm& form, const RegisterEnv& env) {
    using Kind = RegisterOutcome::Kind;
    RegisterOutcome out;
    out.slot = slot_for_display_name(form.device_text);

    auto store = IniStore::load(env.config_path);
    if (!store) {
        out.kind = Kind::SaveFailed;
        out.problem = store.error();
        return out;
    }
    DeviceSettings settings = form.values;
    settings.comport = form.port.first_piece().trimmed();
    settings.regcode.clear();
    if (auto refused = write_device_settings(store.value(), out.slot, settings); !refused) {
        out.kind = Kind::Refused;
        out.key = refused.error();
        return out;
    }
    if (Status s = store->save(env.config_path); !s) {
        out.kind = Kind::SaveFailed;
        out.problem = s.error();
        return out;
    }
    // From here on the slot is not enrolled, whatever code it had.
    const QByteArray url = enrolment_url(env.endpoints, env.mac_text(), form.port.first_piece());
    auto answer = env.http->get(url, env.limits);
    if (!answer) {
        out.kind = Kind::RequestFailed;
        out.problem = answer.error();
        return out;
    }
    const EnrolmentReply reply = read_enrolment_reply(answer->body, !form.port_is_none);
    if (reply.kind == EnrolmentReply::Kind::Failed || reply.kind == EnrolmentReply::Kind::NotJson) {
        out.kind = Kind::RequestFailed;
        out.problem = reply.problem;
        return out;
    }
    // Checked after the reply's failures, so even with no port a bad answer is reported as a
    // failed request.
    if (form.port_is_none) {
        out.kind = Kind::NoneChosen;
        return out;
    }
    if (reply.kind == EnrolmentReply::Kind::NoCode) {
        out.kind = Kind::NoCode;
        return out;
    }
    // The file is read again instead of reusing store, so the code is written into what is on disk
    // after the request; the section is created if it is no longer there.
    auto again = IniStore::load(env.config_path);
    Status saved = again ? Status() : Status::failure(again.error());
    if (saved) {
        again->ensure_section(out.slot);
        saved = again->set(out.slot, QStringLiteral("regcode"), reply.code);
    }
    if (saved) {
        saved = again->save(env.config_path);
    }
    // A code that cannot be saved counts as a failed request, with the save's reason attached.
    if (!saved) {
        out.kind = Kind::RequestFailed;
        out.problem = QStringLiteral("cannot save the code: ") + saved.error();
        return out;
    }
    out.kind = Kind::Enrolled;
    out.code = reply.code;
    return out;
}
