#pragma once

#include <QMainWindow>

#include <functional>

// The one main window. It knows whether a poll run is under way, so that a screen switch,
// Quit or the close button wait for the run to end instead of pulling the screen from under it.
class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);

    void begin_run();
    void end_run();
    bool in_run() const { return runs_ > 0; }

    // Runs `action` from the event loop once no run is under way.
    void when_idle(std::function<void()> action);
    // Quit, or quit as soon as the current run ends.
    void request_quit();

  signals:
    void quit_requested();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void flush_pending();

    int runs_ = 0;
    bool close_pending_ = false;
    bool quit_pending_ = false;
    std::vector<std::function<void()>> pending_;
};
