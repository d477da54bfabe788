#pragma once

#include "acquisition/reading.h"

#include <functional>

inline constexpr int Repeat_Times = 100;

// Repeat tracking of one slot. Lives as long as the data screen.
struct RepeatTracker {
    Reading pre;
    Reading pre_x;
    int repeat_count = 0;

    // After a successful decoding. `port_reset` closes and reopens the port and says
    // whether that worked; a failed reset leaves the count at 100, so it never fires again.
    void track(const Reading& r, bool progress_in, const std::function<bool()>& port_reset);
    // The final step of every poll, failed ones included.
    void record(const Reading& r) { pre_x = r; }
};
