/*
 * Builds the default config.ini text from a fixed table, appending the platform's line end after
 * every entry, the last empty one included.
 */
#include "config/default_texts.h"

#include "platform/text_file.h"

QByteArray default_config_text(DefaultText which) {
    // FirstStart gives slot 2 4800 baud and 8 data bits; Reset gives it 9600 baud and 7 data bits.
    const bool first = which == DefaultText::FirstStart;
    // Only slot 2's line settings differ between the two texts.
    const char* const lines[] = {
        "",
        "[Unicode]",
        "code = ",
        "",
        "[DEVICE1]",
        "comport = NONE",
        "baudrate = 9600",
        "databit = 8",
        "stopbits = 1",
        "parity = none",
        "zero_command = R",
        "command = :010300000001FB",
        "equipement_model = CA-61K",
        "regcode = ",
        "units = YD",
        "",
        "[DEVICE2]",
        "comport = NONE",
        first ? "baudrate = 4800" : "baudrate = 9600",
        first ? "databit = 8" : "databit = 7",
        "stopbits = 1",
        "parity = none",
        "zero_command = 00RESPCDD",
        "command = ",
        "equipement_model = UWE-1705",
        "regcode = ",
        "units = KG",
        "",
    };
    // Because the final entry is empty, the text ends with two line ends in a row.
    const QByteArray eol = text_file::line_end();
    QByteArray out;
    for (const char* line : lines) {
        out += line;
        out += eol;
    }
    return out;
}
