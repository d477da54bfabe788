#include "ui/basedesk.h"

#include "ui/face3.h"
#include "ui/main_window.h"
#include "config/device_settings.h"
#include "config/ini_store.h"
#include "ui/face2.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMenuBar>
#include <QScreen>

QPoint window_offsets(QSize screen) {
    return {(screen.width() - kWindowWidth) / 2, (screen.height() - 690) / 2};
}

namespace {

// Counts the slots whose code is not blank; an unreadable file counts as none.
int enrolled_slots(const AppContext& ctx) {
    auto store = IniStore::load(ctx.config_path());
    if (!store) {
        return 0;
    }
    int count = 0;
    for (const QString& slot : device_list) {
        auto code = store->get(slot, QStringLiteral("regcode"));
        if (!code) {
            return 0;
        }
        count += code->trimmed().isEmpty() ? 0 : 1;
    }
    return count;
}

void clear_screen(MainWindow* root) {
    delete root->takeCentralWidget();
    for (QMenuBar* bar : root->findChildren<QMenuBar*>(Qt::FindDirectChildrenOnly)) {
        delete bar;
    }
}

}  // namespace

basedesk::basedesk(MainWindow* root, const AppContext& ctx) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QPoint at = window_offsets(screen ? screen->size() : QSize(kWindowWidth, 690));
    root->setWindowTitle(QString::fromLatin1(kWindowTitle));
    root->setFixedSize(kWindowWidth, kWindowHeight);
    root->move(at);
    root->setWindowIcon(QIcon(ctx.path(QStringLiteral("ORVEL_set/images/logo.ico"))));

    if (enrolled_slots(ctx) == 0) {
        new face2(root, ctx);
    } else {
        new face3(root, ctx);
    }
}

void change_to_settings(MainWindow* root, const AppContext& ctx) {
    root->when_idle([root, ctx] {
        clear_screen(root);
        new face2(root, ctx);
    });
}

void change_to_data(MainWindow* root, const AppContext& ctx) {
    root->when_idle([root, ctx] {
        clear_screen(root);
        new face3(root, ctx);
    });
}
