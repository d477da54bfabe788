#pragma once

#include "config/device_settings.h"
#include "config/endpoints.h"
#include "enrolment/port_table.h"
#include "platform/http_transport.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// The enrolment request: http://server:port/datasnap/rest/TQxDataModule/spjson/SP_reg_ORVEL
// ?MAC_NO= followed by the MAC text and the port text's first piece, untrimmed.
QByteArray enrolment_url(const Endpoints& endpoints, const QString& mac, const QString& port_piece);

// What the reply body gives: a code, no code (the first row lacks "REG_id"), or a failure.
struct EnrolmentReply {
    enum class Kind { Code, NoCode, Failed, NotJson } kind = Kind::Failed;
    QString code;
    QString problem;
};

// Parses the body (UTF-8, a leading byte-order mark dropped) as JSON.
// With `port_chosen` false ("NONE") any JSON value at all is enough.
EnrolmentReply read_enrolment_reply(const QByteArray& body, bool port_chosen);

// The settings screen's form as Register reads it.
struct RegisterForm {
    QString device_text;       // the device box's text, typed or picked
    PortEntry port;            // the chosen port entry
    bool port_is_none = true;  // the chosen entry is the last one, "NONE"
    // baudrate, databit, stopbits, parity, zero_command, command, equipement_model, units;
    // comport and regcode are Register's own.
    DeviceSettings values;
};

struct RegisterEnv {
    QString config_path;
    Endpoints endpoints;
    std::function<QString()> mac_text;
    std::shared_ptr<HttpTransport> http;
    HttpTransport::Limits limits;
};

struct RegisterOutcome {
    enum class Kind {
        Refused,        // a value the file cannot hold; nothing saved or sent (`key` names it)
        SaveFailed,     // the file could not be read or written before the request
        RequestFailed,  // saved with an empty code, then the request, reply or code save failed
        NoneChosen,     // "NONE": saved, any JSON reply, no code
        NoCode,         // the first row has no "REG_id": saved, no code
        Enrolled,       // the code is saved
    };
    Kind kind = Kind::SaveFailed;
    QString slot;
    QString key;
    QString code;
    QString problem;
};

// Register in its order: the slot's settings saved with an empty code, the request, the reply,
// the code saved. The caller shows the outcome and moves on.
RegisterOutcome register_slot(const RegisterForm& form, const RegisterEnv& env);
