#pragma once

#include <QtGlobal>

// Durations and bounds of the serial exchange and HTTP. The program runs with these values;
// tests shorten them through the same struct.
struct Timing {
    int poll_interval_ms = 500;
    int read_gap_ms = 1000;     // the port's read time-out: 1 s per missing byte
    int read_total_ms = 5000;   // a line never holds the poll longer than this
    int max_line_bytes = 4096;  // nor grows beyond this
    int failure_pause_ms = 3000;
    int http_timeout_ms = 5000;  // connecting, and each wait for data
    int http_total_ms = 30000;   // a whole request
    qint64 http_max_body = 1 << 20;
    // The first part of a serial or HTTP wait is spent on the port or socket itself, which
    // costs a fraction of an event-loop round; no window notices this long a stillness. Tests
    // whose peers live on the same thread set it to 0.
    int inline_wait_ms = 30;
    // Resend of an owed reading: at the next poll, then after 2, 4, 8 ... s, at most a minute.
    int resend_first_ms = 2000;
    int resend_max_ms = 60000;
};
