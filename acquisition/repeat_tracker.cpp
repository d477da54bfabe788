/*
 * Counts repeats of an unchanged reading and calls port_reset on the Repeat_Times-th repeat,
 * restarting the count only when the reset succeeds.
 */
#include "acquisition/repeat_tracker.h"

void RepeatTracker::track(const Reading& r, bool progress_in,
                          const std::function<bool()>& port_reset) {
    if (!progress_in || !(pre == r)) {
        pre = r;
        return;
    }
    if (!(pre_x == r)) {
        pre_x = r;
        repeat_count = 0;
        return;
    }
    ++repeat_count;
    if (repeat_count == Repeat_Times && port_reset()) {
        repeat_count = 0;
    }
}
