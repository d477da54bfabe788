#pragma once

#include <QFont>
#include <QPixmap>
#include <QString>

#include <functional>

class MainWindow;
class QLabel;
class QLayout;
class QWidget;

enum class ScreenKind { Settings, Data };

// Makes a fresh central area and the screen's frame in its top-left cell.
QWidget* begin_screen(MainWindow* root, ScreenKind kind);

// The four-entry menu bar and the application-wide Alt+Shift+Q, owned by the menu bar.
void install_menu(MainWindow* root, ScreenKind kind, std::function<void()> change);

QFont body_font(int points = 16, bool bold = true);
// Widths in the layout tables are in characters of the widget's font.
void set_width_chars(QWidget* widget, int chars);
void set_height_lines(QWidget* widget, int lines);
// Widths that a sticky "we" widget starts from and may grow beyond.
void set_min_width_chars(QWidget* widget, int chars);
void set_colors(QWidget* widget, const QString& text, const QString& background);

// A grid cell's content with padding as the layout tables give it: `padx` pixels left and
// right, `pady` above and below, outside the widget, where the frame's background shows.
// `stretch` makes the widget fill the cell's width (sticky "we"); otherwise it stands in the
// middle of the cell.
QLayout* padded(QWidget* widget, int padx, int pady, bool stretch = false);

QPixmap load_scaled(const QString& path, int width, int height);
QLabel* plain_label(QWidget* parent, const QString& text = {});

// An image beside (Qt::Horizontal) or above (Qt::Vertical) a plain-text label.
// The text label is named "text" inside the returned widget.
QWidget* image_text_label(QWidget* parent, const QPixmap& image, const QString& text,
                          Qt::Orientation orientation, Qt::Alignment alignment);

// Colours of an image_text_label: the background on the box, the text colour on the label
// that draws the text.
void set_box_colors(QWidget* box, const QString& text, const QString& background);

QWidget* make_header(QWidget* parent, const QString& title, const QPixmap& logo);
// Why the settings could not be read, as plain text (it quotes the file).
QLabel* make_config_error(QWidget* parent, const QString& problem);
QLabel* make_footer(QWidget* parent, int width_chars);

inline constexpr const char* kFooterText = "Copyright (c) Sorrin ORVEL. All rights reserved.";
