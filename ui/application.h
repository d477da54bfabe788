#pragma once

class QApplication;

// The whole program on its real platform: start-up, the main window, the event loop.
int run_application(QApplication& app);
