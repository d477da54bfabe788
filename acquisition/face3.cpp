/*
 * Builds the data screen's frame with a header, a scaled logo and a footer, and points its menu at
 * the settings screen. The object is parented to the frame, so it is destroyed together with it.
 */
#include "acquisition/face3.h"

#include "app/basedesk.h"
#include "app/main_window.h"
#include "app/screen_look.h"

#include <QGridLayout>
#include <QLabel>

face3::face3(MainWindow* root, const AppContext& ctx)
    : QObject(nullptr), master_(root), ctx_(ctx), frame_(begin_screen(root, ScreenKind::Data)) {
    setParent(frame_);
    install_menu(root, ScreenKind::Data, [this] { change2(); });
    auto* grid = new QGridLayout(frame_);
    grid->addWidget(make_header(frame_, QStringLiteral("Read/Send Data To WEB"),
                                load_scaled(ctx_.png_path(QStringLiteral("logo.jpg")), 40, 40)),
                    0, 0, 1, 2);
    grid->addWidget(make_footer(frame_, 60), 55, 0, 1, 3);
}

void face3::change2() { change_to_settings(master_, ctx_); }
