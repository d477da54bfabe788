// Any received bytes, through the display form and both kinds of decoding, and any text
// through the log quoting: no crash, no hang, and the invariants the log and upload rely on.
#include "acquisition/display_form.h"
#include "acquisition/poll_error.h"
#include "acquisition/reply_decoder.h"
#include "acquisition/upload.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray line(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString shown = display_form(line);
    for (QChar c : shown) {
        if (c.unicode() < 32 || c.unicode() > 126)
            std::abort();  // printable ASCII only
    }
    for (const QString& command : {QString(), QStringLiteral(":010300000001FB")}) {
        const Decoded d = decode_reply(shown, command, Reading::number(0));
        const QByteArray query = upload_query(QStringLiteral("57"), d.reading);
        if (query.contains('#') || query.count('&') != 2)
            std::abort();
        if (d.failure) {
            const QString entry = d.failure->kind_and_description();
            if (entry.contains(QLatin1Char('\n')) || entry.contains(QLatin1Char('\r')))
                std::abort();
        }
    }
    const QString text = QString::fromUtf8(line);
    const QString quoted = PollError::of(QStringLiteral("E"), text).kind_and_description();
    if (quoted.contains(QLatin1Char('\n')))
        std::abort();
    return 0;
}
