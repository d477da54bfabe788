/*
 * Runs queued actions once every Scope has ended (depth 0), one per event-loop turn. release_next
 * posts at most one zero-delay call, with posted_ blocking a second. Each action that leaves
 * nothing waiting arms the next one.
 */
#include "platform/run_guard.h"

#include <QTimer>

void RunGuard::when_idle(std::function<void()> action, int key) {
    if (closed_) {
        return;
    }
    if (key != 0) {
        // Key 0 never replaces anything.
        std::erase_if(queue_, [key](const Queued& q) { return q.key == key; });
    }
    queue_.push_back({std::move(action), key});
    if (!busy()) {
        release_next();
    }
}

void RunGuard::close() {
    closed_ = true;
    queue_.clear();
}

void RunGuard::leave() {
    if (depth_ > 0 && --depth_ == 0) {
        release_next();
    }
}

void RunGuard::release_next() {
    if (posted_ || queue_.empty()) {
        return;
    }
    posted_ = true;
    QTimer::singleShot(0, this, [this] {
        posted_ = false;
        // Something may have started waiting since this was posted; its end releases us.
        if (busy() || queue_.empty()) {
            return;
        }
        auto action = std::move(queue_.front().action);
        queue_.pop_front();
        action();
        if (!busy()) {
            release_next();
        }
    });
}
