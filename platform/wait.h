#pragma once

#include <QEventLoop>
#include <QTimer>

// The one way this program waits on the GUI thread: the window keeps painting and timers,
// sockets and ports keep running, but user input waits until the wait is over.
class Wait {
  public:
    Wait();
    // Returns true when woken, false when `ms` passed first.
    bool run(int ms);
    void wake();

  private:
    QEventLoop loop_;
    QTimer timer_;
    bool woken_ = false;
};

// Lets `ms` milliseconds pass the same way.
void pause_for(int ms);
