// Any reply body to the enrolment request: a code, no code, or a failure with a reason.
#include "enrolment/enrolment.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    for (bool port_chosen : {true, false}) {
        const EnrolmentReply r = read_enrolment_reply(body, port_chosen);
        if (r.kind == EnrolmentReply::Kind::Code && r.code.isEmpty())
            std::abort();
        if ((r.kind == EnrolmentReply::Kind::Failed || r.kind == EnrolmentReply::Kind::NotJson) &&
            r.problem.isEmpty()) {
            std::abort();
        }
    }
    return 0;
}
