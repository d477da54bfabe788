/*
 * Chooses and switches the program's screens. The basedesk constructor titles, sizes and centres
 * the main window, then counts enrolled slots in the config file: a read failure opens the
 * settings screen with the reason, zero opens the plain settings screen, and any other count opens
 * the data screen. The change functions wait for the window's when_idle, delete the old central
 * widget and its direct-child menu bars, and only then build the new screen on the same window.
 */
#include "ui/basedesk.h"

#include "config/device_settings.h"
#include "config/ini_store.h"
#include "ui/face2.h"
#include "ui/face3.h"
#include "ui/main_window.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMenuBar>
#include <QScreen>

QPoint window_offsets(QSize screen) {
    // Example: a 1920x1080 screen gives (1260/2, 390/2) = (630, 195).
    return {(screen.width() - kWindowWidth) / 2, (screen.height() - 690) / 2};
}

namespace {

// Counts the slots whose code is not blank, or says why the file cannot tell.
Expected<int> enrolled_slots(const AppContext& ctx) {
    auto store = IniStore::load(ctx.config_path());
    if (!store) {
        return Expected<int>::failure(store.error());
    }
    int count = 0;
    // A read failure on any slot ends the count with that error rather than a partial number.
    for (const QString& slot : device_list) {
        auto code = store->get(slot, QStringLiteral("regcode"));
        if (!code) {
            return Expected<int>::failure(code.error());
        }
        // A code of only spaces counts as not enrolled.
        count += code->trimmed().isEmpty() ? 0 : 1;
    }
    return count;
}

void clear_screen(MainWindow* root) {
    // takeCentralWidget hands ownership back, so this delete destroys the old frame and the screen
    // object parented to it.
    delete root->takeCentralWidget();
    for (QMenuBar* bar : root->findChildren<QMenuBar*>(Qt::FindDirectChildrenOnly)) {
        delete bar;
    }
}

}  // namespace

basedesk::basedesk(MainWindow* root, const AppContext& ctx) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a screen exactly the window's size gives the offset (0, 0).
    const QPoint at = window_offsets(screen ? screen->size() : QSize(kWindowWidth, 690));
    root->setWindowTitle(QString::fromLatin1(kWindowTitle));
    root->setFixedSize(kWindowWidth, kWindowHeight);
    root->move(at);
    root->setWindowIcon(QIcon(ctx.path(QStringLiteral("ORVEL_set/images/logo.ico"))));

    const auto enrolled = enrolled_slots(ctx);
    if (!enrolled) {
        // The settings screen, with the reason, so the user can repair or Reset the file.
        new face2(root, ctx, enrolled.error());
    } else if (*enrolled == 0) {
        new face2(root, ctx);
    } else {
        new face3(root, ctx);
    }
}

void change_to_settings(MainWindow* root, const AppContext& ctx) {
    // The context is captured by value, because the caller's copy may belong to the screen that is
    // about to be destroyed.
    root->when_idle(kScreenSwitch, [root, ctx] {
        clear_screen(root);
        new face2(root, ctx);
    });
}

void change_to_data(MainWindow* root, const AppContext& ctx) {
    root->when_idle(kScreenSwitch, [root, ctx] {
        clear_screen(root);
        new face3(root, ctx);
    });
}
