#pragma once

#include "acquisition/poll_error.h"
#include "acquisition/reading.h"

#include <optional>

// The outcome of decoding one received text: the reading and whether it repeats the
// previous one ("in"), or a failure with the reading decoding had reached.
struct Decoded {
    Reading reading;
    bool progress_in = false;
    std::optional<PollError> failure;
};

// `received` is a display form or "no_return". An empty command means a scale line,
// any other command a Modbus ASCII counter reply.
Decoded decode_reply(const QString& received, const QString& command, const Reading& pre_x);

// Shortest round-trip digits, positional between 1e-4 and 1e16, exponent form otherwise.
QString number_text(double value);

// A decimal number as the scale's stretch must form it; nullopt when it is none.
std::optional<double> parse_decimal(const QString& stretch);
// A hexadecimal whole number as the counter's register field must form it.
std::optional<qint64> parse_hex(const QString& field);
