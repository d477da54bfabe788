/*
 * Counts nested poll runs and holds back whatever would pull the screen away while a run is under
 * way. Quit, close and idle actions are recorded, then released through the event loop once the
 * count returns to zero. begin_run and end_run must be paired around every run.
 */
#include "app/main_window.h"

#include <QCloseEvent>
#include <QTimer>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {}

void MainWindow::begin_run() {
    ++runs_;
}

void MainWindow::end_run() {
    // An unmatched end_run leaves the count at zero instead of making it negative.
    if (runs_ > 0) {
        --runs_;
    }
    if (runs_ == 0) {
        flush_pending();
    }
}

void MainWindow::flush_pending() {
    if (quit_pending_) {
        quit_pending_ = false;
        emit quit_requested();
    }
    if (close_pending_) {
        close_pending_ = false;
        QTimer::singleShot(0, this, [this] { close(); });
    }
    // The queue is emptied before anything is posted, so a deferred action that finds a new run
    // started can queue itself again.
    auto actions = std::move(pending_);
    pending_.clear();
    for (auto& action : actions) {
        QTimer::singleShot(0, this, std::move(action));
    }
}

void MainWindow::when_idle(std::function<void()> action) {
    if (in_run()) {
        pending_.push_back(std::move(action));
        return;
    }
    // Deferred even when idle: the caller may be a widget the action destroys.
    QTimer::singleShot(0, this, [this, action = std::move(action)]() mutable {
        // Checked again because a run may have begun between posting and firing.
        if (in_run()) {
            pending_.push_back(std::move(action));
        } else {
            action();
        }
    });
}

void MainWindow::request_quit() {
    if (in_run()) {
        quit_pending_ = true;
    } else {
        emit quit_requested();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (in_run()) {
        close_pending_ = true;
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    emit quit_requested();
}
