#pragma once

#include "app/context.h"

#include <QByteArray>
#include <QString>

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
// With `port_chosen` false ("NONE") any JSON at all is enough.
EnrolmentReply read_enrolment_reply(const QByteArray& body, bool port_chosen);
