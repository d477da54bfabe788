#pragma once

#include <QObject>

#include <deque>
#include <functional>

// One guard for everything that waits: a poll run, Register's request and its message boxes.
// Actions that would pull the ground from under a waiting operation (a screen switch, Quit,
// a close) are queued while it runs and applied after it ends, one at a time, each checking
// the guard again when its turn comes.
class RunGuard : public QObject {
    Q_OBJECT
  public:
    class Scope {
      public:
        explicit Scope(RunGuard& guard) : guard_(&guard) { guard_->enter(); }
        ~Scope() { guard_->leave(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        RunGuard* guard_;
    };

    bool busy() const { return depth_ > 0; }

    // Runs `action` from the event loop once nothing waits. Always deferred: the caller may be
    // a widget that the action destroys. A keyed action replaces one of the same key still
    // queued (two screen switches in a row build one screen, the later one).
    void when_idle(std::function<void()> action, int key = 0);
    // Drops everything queued and takes nothing more: the program is ending.
    void close();
    bool closed() const { return closed_; }
    qsizetype pending() const { return queue_.size(); }

  private:
    void enter() { ++depth_; }
    void leave();
    void release_next();

    struct Queued {
        std::function<void()> action;
        int key;
    };
    int depth_ = 0;
    bool posted_ = false;
    bool closed_ = false;
    std::deque<Queued> queue_;
};
