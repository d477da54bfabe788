/*
 * Builds the data screen: reads both slots' settings from the config file, lays out one panel per
 * slot under a header, and polls the instruments in repeated cycles. When the file exists but
 * cannot be read, only the header, the reason and a footer are shown, and neither a poll cycle nor
 * a timer is made. Otherwise a PollCycle is built from the context's endpoints, timing, log
 * folder, start time, serial lines, HTTP and clock. refreshText runs one cycle inside the window's
 * run guard and only then rearms a single-shot timer, so the next cycle is scheduled after the
 * previous one ends; rowdata and readvalue write the per-slot labels.
 */
#include "ui/face3.h"

#include "config/ini_store.h"
#include "ui/basedesk.h"
#include "ui/main_window.h"
#include "ui/screen_look.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QTimer>

namespace {

// Six entries, but the panel loop reads only the first two.
const char* const kPanelColors[kSlotCapacity] = {"#FFE0E0", "#E0FFE0", "#FFFFE0",
                                                 "#E0FFFF", "#FFE0FF", "#E0E0FF"};

QLabel* spacer(QWidget* parent, int points, int width_chars) {
    auto* label = plain_label(parent, QStringLiteral(" "));
    label->setFont(body_font(points, false));
    set_colors(label, QStringLiteral("#ECECFF"), QStringLiteral("#ECECFF"));
    set_min_width_chars(label, width_chars);  // and stretched across its columns
    return label;
}

QLabel* text_row(QWidget* parent, const QString& text, const QString& color,
                 const QString& background, const QFont& font) {
    auto* label = plain_label(parent, text);
    label->setFont(font);
    set_colors(label, color, background);
    // 13 characters would be narrower than the image rows; the rows share the panel's width
    // and stretch with the column.
    label->setMinimumWidth(320);
    set_height_lines(label, 1);
    return label;
}

}  // namespace

face3::face3(MainWindow* root, const AppContext& ctx)
    : QObject(nullptr), master_(root), ctx_(ctx), frame_(begin_screen(root, ScreenKind::Data)) {
    // Parented to its frame, so this object dies when a screen switch deletes the frame, as does
    // the timer.
    setParent(frame_);
    // Each slot starts as "on" (shown as a connection error); only slots with settings and a port
    // other than NONE are turned "off" below.
    error_connect_.fill(QStringLiteral("on"));
    install_menu(root, ScreenKind::Data, [this] { change2(); });

    std::array<std::optional<DeviceSettings>, 2> settings;
    QString problem;
    // A missing config file is not an error: settings stay empty, no slot counts as enrolled, the
    // banner is shown and the poll cycle is still started.
    if (QFileInfo::exists(ctx_.config_path())) {
        auto store = IniStore::load(ctx_.config_path());
        // A load failure is folded into the same Expected, so both failures reach one message.
        auto read = store ? read_slot_settings(*store, false)
                          : Expected<SlotSettings>::failure(store.error());
        if (read) {
            settings = *read;
        } else {
            problem = read.error();
        }
    }
    if (!problem.isEmpty()) {
        // Without usable settings nothing is polled; the user repairs the file from the
        // settings screen.
        auto* grid = new QGridLayout(frame_);
        grid->addLayout(
            padded(make_header(frame_, QStringLiteral("Read/Send Data To WEB"),
                               load_scaled(ctx_.png_path(QStringLiteral("logo.jpg")), 40, 40)),
                   0, 5, true),
            0, 0, 1, 2);
        grid->addWidget(make_config_error(frame_, problem), 1, 0, 1, 2);
        grid->addLayout(padded(make_footer(frame_, 60), 3, 10, true), 55, 0, 1, 3);
        return;
    }
    for (int i = 0; i < 2; ++i) {
        if (settings[i] && settings[i]->comport != QLatin1String("NONE")) {
            error_connect_[i] = QStringLiteral("off");
        }
    }
    // The panels are built before the first cycle runs, so the labels exist when values arrive.
    build_panels(settings);
    PollEnv env;
    env.endpoints = ctx_.endpoints;
    env.timing = ctx_.timing;
    env.log_dir = ctx_.error_log_dir();
    env.nowtime = ctx_.nowtime;
    env.serial = ctx_.serial;
    env.http = ctx_.http;
    env.clock = ctx_.clock;
    cycle_ = std::make_unique<PollCycle>(env, settings, this);
    timer_ = new QTimer(frame_);
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5% early
    connect(timer_, &QTimer::timeout, this, &face3::refreshText);
    // The first cycle runs at once, inside the constructor; the timer is only started from
    // refreshText.
    refreshText();
}

face3::~face3() = default;

void face3::build_panels(const std::array<std::optional<DeviceSettings>, 2>& settings) {
    auto* grid = new QGridLayout(frame_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    auto* header = make_header(frame_, QStringLiteral("Read/Send Data To WEB"),
                               load_scaled(ctx_.png_path(QStringLiteral("logo.jpg")), 40, 40));
    grid->addLayout(padded(header, 0, 5, true), 0, 0, 1, 2);

    bool enrolled = false;
    for (const auto& s : settings) {
        // One slot with a code is enough for the panels; the banner appears only when no slot has
        // one.
        enrolled = enrolled || (s && !s->regcode.isEmpty());
    }
    const QPixmap spam = load_scaled(ctx_.png_path(QStringLiteral("spam.png")), 100, 100);
    if (!enrolled) {
        auto* banner =
            image_text_label(frame_, spam, QStringLiteral("Not Registed, please register first!"),
                             Qt::Vertical, Qt::AlignHCenter);
        banner->setObjectName(QStringLiteral("banner"));
        banner->findChild<QLabel*>(QStringLiteral("text"))->setFont(body_font(20));
        set_box_colors(banner, QStringLiteral("red"), QStringLiteral("#ECECFF"));
        banner->setFixedSize(650, 535);
        grid->addLayout(padded(banner, 0, 0), 1, 0, 1, 2);
        grid->addLayout(padded(make_footer(frame_, 60), 3, 10, true), 55, 0, 1, 3);
        return;
    }

    const QPixmap gauge = load_scaled(ctx_.png_path(QStringLiteral("metrics3.png")), 40, 40);
    const QPixmap monitor = load_scaled(ctx_.png_path(QStringLiteral("mac_address.png")), 40, 40);
    for (int i = 0; i < 2; ++i) {
        const DeviceSettings& s = *settings[i];
        const QString panel = QString::fromLatin1(kPanelColors[i]);
        // Green marks a slot with a code, red one without; the raw row and the value share it.
        const QString text_color =
            s.regcode.isEmpty() ? QStringLiteral("red") : QStringLiteral("green");
        const QString tag = QStringLiteral("slot%1_").arg(i + 1);
        // A slot still "on" gets one error box spanning rows 5 to 9 in place of its five rows, and
        // its rowdata_ and readvalue_ entries are not set here.
        if (error_connect_[i] == QLatin1String("on")) {
            auto* error = image_text_label(
                frame_, spam, QStringLiteral("DEVICE%1 \nConnection error!").arg(i + 1),
                Qt::Vertical, Qt::AlignHCenter);
            error->setObjectName(tag + QStringLiteral("connection_error"));
            error->findChild<QLabel*>(QStringLiteral("text"))->setFont(body_font(14));
            set_box_colors(error, QStringLiteral("RED"), panel);
            error->setFixedSize(320, 195);
            grid->addLayout(padded(error, 0, 0), 5, i, 5, 1);
            continue;
        }
        auto* model =
            image_text_label(frame_, monitor, s.equipement_model, Qt::Horizontal, Qt::AlignLeft);
        model->setObjectName(tag + QStringLiteral("model"));
        model->findChild<QLabel*>(QStringLiteral("text"))->setFont(body_font(16));
        set_box_colors(model, QStringLiteral("black"), panel);
        model->setMinimumWidth(320);
        model->setFixedHeight(50);
        grid->addLayout(padded(model, 0, 0, true), 5, i);

        auto* code = text_row(
            frame_,
            QStringLiteral("Reg No:") + (s.regcode.isEmpty() ? QStringLiteral("N/A") : s.regcode),
            QStringLiteral("#000000"), panel, body_font(16));
        code->setObjectName(tag + QStringLiteral("regno"));
        grid->addLayout(padded(code, 0, 0, true), 6, i);

        auto* raw = text_row(frame_, QString(), text_color, panel, body_font(12, false));
        raw->setObjectName(tag + QStringLiteral("rowdata"));
        rowdata_[i] = raw;
        grid->addLayout(padded(raw, 0, 0, true), 7, i);

        auto* port = image_text_label(frame_, gauge,
                                      s.comport + QStringLiteral(":(") + s.units + QLatin1Char(')'),
                                      Qt::Horizontal, Qt::AlignLeft);
        port->setObjectName(tag + QStringLiteral("port"));
        port->findChild<QLabel*>(QStringLiteral("text"))->setFont(body_font(16));
        set_box_colors(port, QStringLiteral("black"), panel);
        port->setMinimumWidth(320);
        port->setFixedHeight(50);
        grid->addLayout(padded(port, 0, 0, true), 8, i);

        auto* value = text_row(frame_, QString(), text_color, panel, body_font(20));
        value->setObjectName(tag + QStringLiteral("readvalue"));
        readvalue_[i] = value;
        grid->addLayout(padded(value, 0, 0, true), 9, i);
    }
    // The rows between the panels and the footer get their height only from these blank labels;
    // grid rows with nothing in them take none, as spacing is zero.
    grid->addLayout(padded(spacer(frame_, 4, 52), 0, 2, true), 12, 0, 1, 2);
    grid->addLayout(padded(spacer(frame_, 4, 10), 0, 2, true), 26, 0, 1, 2);
    for (int row = 42; row <= 47; ++row) {
        grid->addLayout(padded(spacer(frame_, 31, 10), 0, 0, true), row, 0, 1, 3);
    }
    grid->addLayout(padded(make_footer(frame_, 60), 3, 10, true), 55, 0, 1, 3);
}

void face3::refreshText() {
    {
        // While this scope is open a poll run counts as under way, so a screen switch asked for
        // meanwhile through when_idle waits; the braces close it before the timer is rearmed.
        RunGuard::Scope waiting(master_->guard());
        cycle_->run();
    }
    // The interval counts from the end of a run: with a 1000 ms interval and a 300 ms run, cycles
    // start 1300 ms apart.
    timer_->start(ctx_.timing.poll_interval_ms);
}

void face3::rowdata(int slot, const QString& text) {
    // Does nothing for a slot without a label, as when it shows the connection error or the screen
    // shows the banner.
    if (rowdata_[slot]) {
        rowdata_[slot]->setText(text);
    }
}

void face3::readvalue(int slot, const QString& text) {
    if (readvalue_[slot]) {
        readvalue_[slot]->setText(text);
    }
}

void face3::change2() {
    // Deferred through change_to_settings, so this object is not deleted while its own menu action
    // is still running.
    change_to_settings(master_, ctx_);
}
