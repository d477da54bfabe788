#pragma once

#include "ui/app_context.h"

#include <QPoint>
#include <QSize>

class MainWindow;

// The window's top-left corner for a screen of the given size: (W-660)/2, (H-690)/2,
// truncated toward zero, so negative on small screens.
QPoint window_offsets(QSize screen);

// Start-up object: configures the main window, then builds the first screen.
class basedesk {
  public:
    basedesk(MainWindow* root, const AppContext& ctx);
};

// Screen switch: destroys the current screen and its menu bar, then builds the next one.
// Deferred until no poll run is under way, since the caller may be a widget of the old screen.
void change_to_settings(MainWindow* root, const AppContext& ctx);
void change_to_data(MainWindow* root, const AppContext& ctx);
