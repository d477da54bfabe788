#include "ui/main_window.h"

#include <QCloseEvent>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {}

void MainWindow::request_quit() {
    if (!in_run()) {
        emit quit_requested();
        return;
    }
    // Once the event loop is told to quit, every nested wait returns at once; so the quit
    // waits for the operation under way.
    guard_.when_idle([this] { request_quit(); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (in_run()) {
        event->ignore();
        guard_.when_idle([this] { close(); });
        return;
    }
    QMainWindow::closeEvent(event);
    request_quit();
}
