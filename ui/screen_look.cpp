/*
 * Builds the shared look of the screens. begin_screen swaps in a fresh central area whose top-left
 * cell holds the screen's frame, and install_menu gives that screen its own menu bar and quit key.
 * Small helpers size widgets in characters or lines of their own font, set palette colours and
 * wrap widgets in padded cells. The header, config-error and footer builders combine these
 * helpers, and every label they make shows plain text.
 */
#include "ui/screen_look.h"

#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QShortcut>

#include <algorithm>

namespace {
constexpr const char* kWindowBackground = "#ECECFF";
}

QWidget* begin_screen(MainWindow* root, ScreenKind kind) {
    // A palette, not a style sheet: a sheet on the window would switch every widget below it
    // to the sheet's style, and the colours the screens set on their labels would be lost.
    QPalette window_palette = root->palette();
    window_palette.setColor(QPalette::Window, QColor(kWindowBackground));
    root->setPalette(window_palette);
    root->setAutoFillBackground(true);
    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("screen_area"));
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    auto* frame = new QWidget(area);
    frame->setObjectName(QStringLiteral("screen_frame"));
    if (kind == ScreenKind::Settings) {
        frame->setAutoFillBackground(true);
        QPalette pal = frame->palette();
        pal.setColor(QPalette::Window, QColor(kWindowBackground));
        frame->setPalette(pal);
    } else {
        // The data screen's frame keeps the toolkit's own background, not the window's.
        frame->setAutoFillBackground(true);
        QPalette pal = frame->palette();
        pal.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
        frame->setPalette(pal);
    }
    // All spare space goes to the empty row 1 and column 1, so the frame keeps its own size in the
    // top-left corner however large the window is.
    grid->addWidget(frame, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(1, 1);
    // Qt deletes the previous central widget here, taking the previous screen's frame and all its
    // children with it.
    root->setCentralWidget(area);
    return frame;
}

void install_menu(MainWindow* root, ScreenKind kind, std::function<void()> change) {
    auto* bar = new QMenuBar(root);
    const bool settings = kind == ScreenKind::Settings;
    QAction* com = bar->addAction(QStringLiteral("COM Port Setting"));
    QAction* data = bar->addAction(QStringLiteral("Data"));
    QAction* blank = bar->addAction(QStringLiteral("    "));
    QAction* quit = bar->addAction(QStringLiteral("Quit (Alt+Q)"));
    // Only the entry that leads to the other screen is enabled; the blank entry is a disabled
    // spacer before Quit.
    com->setEnabled(!settings);
    data->setEnabled(settings);
    blank->setEnabled(false);
    QAction* to_other = settings ? data : com;
    // The window is the connection's context, so the connection ends with it; the copied change
    // callback runs on every trigger.
    QObject::connect(to_other, &QAction::triggered, root, [change] { change(); });
    QObject::connect(quit, &QAction::triggered, root, [root] { root->request_quit(); });
    root->setMenuBar(bar);

    // Alt with the capital Q: answers to Alt+Shift+Q, never to Alt+q alone. Owned by this
    // menu bar, so the next screen's binding replaces it.
    auto* key = new QShortcut(QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_Q), bar);
    // The key works in any window of the application, not only while the menu bar has focus.
    key->setContext(Qt::ApplicationShortcut);
    QObject::connect(key, &QShortcut::activated, root, [root] { root->request_quit(); });
}

QFont body_font(int points, bool bold) {
    QFont f;
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

void set_width_chars(QWidget* widget, int chars) {
    const QFontMetrics fm(widget->font());
    // The width is chars times the advance of the digit zero, plus 8 pixels: a 10-pixel zero and
    // 12 chars give 128 pixels.
    widget->setFixedWidth(fm.horizontalAdvance(QLatin1Char('0')) * chars + 8);
}

void set_min_width_chars(QWidget* widget, int chars) {
    const QFontMetrics fm(widget->font());
    widget->setMinimumWidth(fm.horizontalAdvance(QLatin1Char('0')) * chars + 8);
}

void set_height_lines(QWidget* widget, int lines) {
    const QFontMetrics fm(widget->font());
    // The height is lines times the line spacing, plus 4 pixels: 3 lines at 20-pixel spacing give
    // 64 pixels.
    widget->setFixedHeight(fm.lineSpacing() * lines + 4);
}

void set_colors(QWidget* widget, const QString& text, const QString& background) {
    QPalette pal = widget->palette();
    // An empty string leaves that colour unchanged, so callers can set only the text or only the
    // background. The text colour goes into three roles so that labels, fields and buttons all
    // take it.
    if (!text.isEmpty()) {
        pal.setColor(QPalette::WindowText, QColor(text));
        pal.setColor(QPalette::Text, QColor(text));
        pal.setColor(QPalette::ButtonText, QColor(text));
    }
    if (!background.isEmpty()) {
        pal.setColor(QPalette::Window, QColor(background));
        pal.setColor(QPalette::Button, QColor(background));
        // Without auto-fill the widget would not paint its Window colour, and the parent's
        // background would show through.
        widget->setAutoFillBackground(true);
    }
    widget->setPalette(pal);
}

QLayout* padded(QWidget* widget, int padx, int pady, bool stretch) {
    auto* cell = new QHBoxLayout;
    cell->setContentsMargins(padx, pady, padx, pady);
    cell->setSpacing(0);
    if (stretch) {
        // Only the horizontal policy changes; the widget's vertical policy is kept.
        widget->setSizePolicy(QSizePolicy::Expanding, widget->sizePolicy().verticalPolicy());
        cell->addWidget(widget);
    } else {
        cell->addWidget(widget, 0, Qt::AlignCenter);
    }
    return cell;
}

QPixmap load_scaled(const QString& path, int width, int height) {
    QPixmap p(path);
    // A missing or unreadable file gives a null pixmap, which is returned as is. Otherwise the
    // image is stretched to exactly width by height, ignoring its aspect ratio.
    if (p.isNull()) {
        return p;
    }
    return p.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QLabel* plain_label(QWidget* parent, const QString& text) {
    auto* label = new QLabel(parent);
    // The format is set before the text, so text that looks like markup is shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QWidget* image_text_label(QWidget* parent, const QPixmap& image, const QString& text,
                          Qt::Orientation orientation, Qt::Alignment alignment) {
    auto* box = new QWidget(parent);
    QBoxLayout* layout = orientation == Qt::Horizontal
                             ? static_cast<QBoxLayout*>(new QHBoxLayout(box))
                             : static_cast<QBoxLayout*>(new QVBoxLayout(box));
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(4);
    auto* picture = new QLabel(box);
    // set_box_colors and make_header find the parts by these object names.
    picture->setObjectName(QStringLiteral("image"));
    picture->setPixmap(image);
    auto* label = plain_label(box, text);
    label->setObjectName(QStringLiteral("text"));
    // With AlignHCenter, a stretch on each side keeps the image and text together in the middle.
    // Without it, a horizontal box gets one trailing stretch that holds them at the left, and a
    // vertical box gets none.
    if (alignment & Qt::AlignHCenter) {
        layout->addStretch(1);
    }
    layout->addWidget(picture, 0, Qt::AlignCenter);
    layout->addWidget(label, 0, orientation == Qt::Vertical ? Qt::AlignHCenter : Qt::Alignment());
    if (alignment & Qt::AlignHCenter) {
        layout->addStretch(1);
    } else if (orientation == Qt::Horizontal) {
        layout->addStretch(1);
    }
    return box;
}

void set_box_colors(QWidget* box, const QString& text, const QString& background) {
    // The background goes on the box and the text colour on the label named "text". The empty
    // string skips the other role in each call.
    set_colors(box, QString(), background);
    set_colors(box->findChild<QLabel*>(QStringLiteral("text")), text, QString());
}

QWidget* make_header(QWidget* parent, const QString& title, const QPixmap& logo) {
    auto* header = image_text_label(parent, logo, title, Qt::Horizontal, Qt::AlignHCenter);
    header->setObjectName(QStringLiteral("header"));
    header->setFont(body_font(20));
    header->findChild<QLabel*>(QStringLiteral("text"))->setFont(body_font(20));
    set_box_colors(header, QStringLiteral("#0000FF"), QStringLiteral("#FFFFFF"));
    // 650 pixels is the widest any screen gets; make_footer caps its minimum width at this value.
    header->setFixedWidth(650);
    return header;
}

QLabel* make_config_error(QWidget* parent, const QString& problem) {
    // The problem is appended to a plain-text label, so quoted file content is not read as markup.
    auto* error = plain_label(parent, QStringLiteral("Cannot read the settings: ") + problem);
    error->setObjectName(QStringLiteral("config_error"));
    error->setWordWrap(true);
    error->setFont(body_font(12));
    set_colors(error, QStringLiteral("red"), QString());
    return error;
}

QLabel* make_footer(QWidget* parent, int width_chars) {
    auto* footer = plain_label(parent, QString::fromLatin1(kFooterText));
    footer->setObjectName(QStringLiteral("footer"));
    footer->setFont(body_font(10));
    footer->setAlignment(Qt::AlignCenter);
    set_colors(footer, QStringLiteral("#000000"), QStringLiteral("#FFFF7F"));
    set_min_width_chars(footer, width_chars);
    // The settings screen's 80 characters of a font with wide digits would push the frame
    // past the fixed window; the header's width is the most the screens have.
    footer->setMinimumWidth(std::min(footer->minimumWidth(), 650));
    return footer;
}
