#pragma once

#include "platform/run_guard.h"

#include <QMainWindow>

#include <functional>

// The one main window. Its run guard knows whether something waits (a poll run, Register),
// so that a screen switch, Quit or the close button wait for it to end instead of pulling the
// screen from under it.
// The key of screen switches in the run guard's queue: only the latest one asked for is built.
inline constexpr int kScreenSwitch = 1;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);

    RunGuard& guard() { return guard_; }
    bool in_run() const { return guard_.busy(); }

    // Runs `action` from the event loop once nothing waits.
    void when_idle(std::function<void()> action) { guard_.when_idle(std::move(action)); }
    // The same, replacing a queued action of the same key.
    void when_idle(int key, std::function<void()> action) {
        guard_.when_idle(std::move(action), key);
    }
    // Quit now, or as soon as what waits has ended.
    void request_quit();

  signals:
    void quit_requested();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    RunGuard guard_;
};
