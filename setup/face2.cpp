/*
 * Builds the settings screen in a frame from begin_screen and parents this object to it; the
 * installed menu calls change3, which hands master_ and ctx_ to change_to_data. Header and footer
 * sit in grid rows 2 and 40 across three columns.
 */
#include "setup/face2.h"

#include "app/basedesk.h"
#include "app/main_window.h"
#include "app/screen_look.h"

#include <QGridLayout>
#include <QLabel>

face2::face2(MainWindow* root, const AppContext& ctx)
    : QObject(nullptr), master_(root), ctx_(ctx), frame_(begin_screen(root, ScreenKind::Settings)) {
    setParent(frame_);
    install_menu(root, ScreenKind::Settings, [this] { change3(); });
    auto* grid = new QGridLayout(frame_);
    grid->addWidget(make_header(frame_, QStringLiteral("COM Port Setting"),
                                load_scaled(ctx_.png_path(QStringLiteral("logo.jpg")), 40, 40)),
                    2, 0, 1, 3);
    auto* footer = make_footer(frame_, 80);
    grid->addWidget(footer, 40, 0, 1, 3);
}

void face2::change3() { change_to_data(master_, ctx_); }
