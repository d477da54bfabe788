#pragma once

class QApplication;

class MainWindow;
class QCoreApplication;

// The whole program on its real platform: start-up, the main window, the event loop.
int run_application(QApplication& app);

// Quit ends the event loop, and nothing queued runs after it: a screen built then would wait
// in an event loop that has been told to end, and every wait of it would return at once.
void end_with_quit(MainWindow& root, QCoreApplication& app);
