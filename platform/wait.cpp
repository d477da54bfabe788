/*
 * Runs a nested event loop, closed to user input, that the single-shot timer or wake() ends; a
 * wake() that comes before run() makes the next run() return true without waiting.
 */
#include "platform/wait.h"

Wait::Wait() {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);  // a pause must never end early
    QObject::connect(&timer_, &QTimer::timeout, &loop_, &QEventLoop::quit);
}

bool Wait::run(int ms) {
    if (woken_) {
        woken_ = false;
        return true;
    }
    timer_.start(ms < 0 ? 0 : ms);
    loop_.exec(QEventLoop::ExcludeUserInputEvents);
    timer_.stop();
    const bool woken = woken_;
    woken_ = false;
    return woken;
}

void Wait::wake() {
    woken_ = true;
    loop_.quit();
}

void pause_for(int ms) {
    Wait w;
    w.run(ms);
}
