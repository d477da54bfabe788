#include "ui/face2.h"

#include "config/default_texts.h"
#include "config/device_settings.h"
#include "config/ini_store.h"
#include "config/last_device.h"
#include "enrolment/enrolment.h"
#include "platform/text_file.h"
#include "ui/basedesk.h"
#include "ui/main_window.h"
#include "ui/screen_look.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

const QList<int> face2::rates = {2400, 4800, 9600, 19200, 38400};
const QList<int> face2::datas = {5, 6, 7, 8};
const QStringList face2::bits = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                 QStringLiteral("1.5")};
const QStringList face2::paritys = {QStringLiteral("none"), QStringLiteral("odd"),
                                    QStringLiteral("even")};

namespace {

// Port buttons stand in rows 4 and on beside the baud rates; more than these five rows would
// push the form past the bottom of the fixed-size window, so a longer list scrolls instead.
constexpr int kPortRows = 5;

// Pixels for a width in characters of the body font. The table's columns (the 18-character
// box, two 15-character captions and their paddings) must fit the header's 650 pixels; a font
// with wide digits would not, and the grid would squeeze column 0 under its own widgets, so a
// character counts as no more than fits.
int width_px(int chars) {
    constexpr int kColumnsRoom = 650 - 3 * 8 - 4 * 3;
    const int digit = QFontMetrics(body_font()).horizontalAdvance(QLatin1Char('0'));
    return std::min(digit, kColumnsRoom / (18 + 15 + 15)) * chars + 8;
}

QLabel* caption(QWidget* parent, const QString& text, bool black,
                Qt::Alignment align = Qt::AlignCenter) {
    auto* label = plain_label(parent, text);
    label->setFont(body_font());
    label->setAlignment(align | Qt::AlignVCenter);
    set_colors(label, black ? QStringLiteral("#000000") : QString(), QStringLiteral("#FFFFEE"));
    // Never narrower than its text, so "Equipement Model:" keeps its colon; the captions of
    // column 0 that stand before an entry share the widest one's width, so their texts line up.
    int text_width = label->fontMetrics().horizontalAdvance(text);
    if (align & Qt::AlignLeft) {
        for (const char* other :
             {"Zero Command:", "Command:", "Equipement Model:", "Register CODE:"})
            text_width =
                std::max(text_width, label->fontMetrics().horizontalAdvance(QLatin1String(other)));
    }
    label->setFixedWidth(std::max(width_px(15), text_width + 8));
    return label;
}

QRadioButton* radio(QWidget* parent, const QString& text, int width_chars) {
    auto* button = new QRadioButton(text, parent);
    button->setFont(body_font());
    set_colors(button, QString(), QStringLiteral("#ECECFF"));
    button->setFixedWidth(width_px(width_chars));
    return button;
}

QLineEdit* entry(QWidget* parent, const QString& text, int width_chars) {
    auto* edit = new QLineEdit(text, parent);
    edit->setFont(body_font());
    edit->setFixedWidth(width_px(width_chars));
    return edit;
}

QFrame* separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The device box: only a pick from its drop-down list is a choice. QComboBox also reports
// Return, leaving the box with a display name typed, the inline completer and the arrow keys
// as `activated`; the list closes right before it reports a pick, so that is what counts.
class DeviceBox : public QComboBox {
  public:
    using QComboBox::QComboBox;
    // True once after a pick from the list.
    bool take_pick() { return std::exchange(picked_, false); }
    void hidePopup() override {
        picked_ = true;
        QComboBox::hidePopup();
        // The list also closes without a pick (Escape, a click elsewhere).
        QTimer::singleShot(0, this, [this] { picked_ = false; });
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        picked_ = false;
        QComboBox::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        picked_ = false;
        QComboBox::focusOutEvent(event);
    }

  private:
    bool picked_ = false;
};

// Checks the button of `group` at `index`, or the first one when nothing matches.
void preselect(QButtonGroup* group, int index) {
    QAbstractButton* button = group->button(index >= 0 ? index : 0);
    if (button) {
        button->setChecked(true);
    }
}

}  // namespace

face2::face2(MainWindow* root, const AppContext& ctx, const QString& problem)
    : QObject(nullptr),
      master_(root),
      ctx_(ctx),
      frame_(begin_screen(root, ScreenKind::Settings)),
      problem_(problem) {
    setParent(frame_);
    install_menu(root, ScreenKind::Settings, [this] { change3(); });
    if (!problem_.isEmpty() || !build_form()) {
        // The files cannot be read: say why, and keep Reset so the user can repair them.
        auto* grid = new QGridLayout(frame_);
        grid->addWidget(make_header(frame_, QStringLiteral("COM Port Setting"),
                                    load_scaled(ctx_.png_path(QStringLiteral("logo.jpg")), 40, 40)),
                        2, 0, 1, 3);
        grid->addWidget(make_config_error(frame_, problem_), 3, 0, 1, 3);
        auto* reset = new QPushButton(QStringLiteral("Reset"), frame_);
        reset->setFont(body_font());
        connect(reset, &QPushButton::clicked, this, &face2::reset_set);
        grid->addWidget(reset, 7, 0, 2, 1);
        grid->addWidget(make_footer(frame_, 80), 40, 0, 1, 3);
    }
}

bool face2::build_form() {
    auto last = read_last_device(ctx_.last_device_path());
    if (!last) {
        problem_ = last.error();
        return false;
    }
    const QString select = *last;
    auto store = IniStore::load(ctx_.config_path());
    if (!store) {
        problem_ = store.error();
        return false;
    }
    auto shown = read_device_settings(*store, select);
    if (!shown) {
        problem_ = shown.error();
        return false;
    }
    QStringList PORTS;
    for (const QString& slot : device_list) {
        auto port = store->get(slot, QStringLiteral("comport"));
        if (!port) {
            problem_ = port.error();
            return false;
        }
        PORTS << *port;
    }
    const DeviceSettings& s = *shown;
    const QString Comport = s.comport;
    ports_ = build_port_table(ctx_.ports->ports());

    auto* grid = new QGridLayout(frame_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);  // the gaps are the paddings of each cell
    grid->addLayout(
        padded(make_header(frame_, QStringLiteral("COM Port Setting"),
                           load_scaled(ctx_.png_path(QStringLiteral("logo.jpg")), 40, 40)),
               3, 1),
        2, 0, 1, 3);

    grid->addLayout(padded(caption(frame_, QStringLiteral("\u2460 Device"), false), 0, 0), 3, 0);
    grid->addLayout(padded(caption(frame_, QStringLiteral("COM port"), false), 0, 0), 3, 1);
    grid->addLayout(padded(caption(frame_, QStringLiteral("Baud Rate"), true), 3, 1), 3, 2);

    auto* device_box = new DeviceBox(frame_);
    Device = device_box;
    Device->setObjectName(QStringLiteral("Device"));
    Device->setFont(body_font());
    Device->setEditable(true);
    Device->setInsertPolicy(QComboBox::NoInsert);
    Device->addItems(device_name_list);
    Device->setCurrentIndex(std::max(0, int(device_list.indexOf(select))));
    Device->lineEdit()->setFont(body_font());
    Device->lineEdit()->setCursorPosition(0);  // a name longer than the box shows its start
    Device->setFixedWidth(width_px(18));
    connect(Device, &QComboBox::activated, this, [this, device_box] {
        if (device_box->take_pick()) {
            combobox_selected();
        }
    });
    grid->addLayout(padded(Device, 3, 0), 4, 0);

    grid->addLayout(padded(caption(frame_, QStringLiteral("Unit:"), true), 3, 0), 5, 0);
    unitinput = entry(frame_, s.units, 16);
    unitinput->setObjectName(QStringLiteral("unitinput"));
    grid->addLayout(padded(unitinput, 3, 0), 6, 0);
    auto* reset = new QPushButton(QStringLiteral("Reset"), frame_);
    reset->setObjectName(QStringLiteral("reset"));
    reset->setFont(body_font());
    reset->setFixedWidth(width_px(10));
    connect(reset, &QPushButton::clicked, this, &face2::reset_set);
    grid->addLayout(padded(reset, 3, 0), 7, 0, 2, 1);

    // Ports: one button a row from row 4 on, or a scrolling column in the same rows.
    var2 = new QButtonGroup(this);
    QWidget* port_parent = frame_;
    QVBoxLayout* port_column = nullptr;
    if (ports_.size() > kPortRows) {
        auto* scroll = new QScrollArea(frame_);
        scroll->setObjectName(QStringLiteral("port_scroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* inner = new QWidget(scroll);
        port_column = new QVBoxLayout(inner);
        port_column->setContentsMargins(0, 0, 0, 0);
        port_column->setSpacing(1);
        scroll->setWidget(inner);
        scroll->setWidgetResizable(true);
        port_parent = inner;
        grid->addLayout(padded(scroll, 3, 0), 4, 1, kPortRows, 1);
    }
    int chosen_port = -1;
    for (int k = 0; k < ports_.size(); ++k) {
        const QString L = ports_[k].label;
        auto* button = radio(port_parent, L, 12);
        button->setObjectName(QStringLiteral("port_%1").arg(k));
        var2->addButton(button, k);
        if (port_column) {
            port_column->addWidget(button);
        } else {
            grid->addLayout(padded(button, 3, 0), 4 + k, 1);
        }
        // The other slot's port cannot be chosen here, unless it is this slot's own.
        if (PORTS.contains(L) && L != Comport && L != QLatin1String("NONE")) {
            button->setEnabled(false);
        }
        if (L == Comport.trimmed()) {
            chosen_port = k;
        }
    }
    preselect(var2, chosen_port);

    // A value group: one button a row from `first_row` on; the stored value preselects its
    // button, and the first one shows as chosen when nothing matches.
    auto group = [&](const QStringList& texts, const char* prefix, int first_row, int column,
                     const QString& stored) {
        auto* buttons = new QButtonGroup(this);
        for (int i = 0; i < texts.size(); ++i) {
            auto* button = radio(frame_, texts[i], 10);
            button->setObjectName(QLatin1String(prefix) + texts[i]);
            buttons->addButton(button, i);
            grid->addLayout(padded(button, 3, 0), first_row + i, column);
        }
        preselect(buttons, int(texts.indexOf(stored)));
        return buttons;
    };
    auto numbers = [](const QList<int>& values) {
        QStringList texts;
        for (int v : values)
            texts << QString::number(v);
        return texts;
    };
    var1 = group(numbers(rates), "baud_", 4, 2, QString::number(s.baudrate));
    grid->addLayout(padded(caption(frame_, QStringLiteral("Data Bits"), true), 3, 1), 20, 0);
    grid->addLayout(padded(caption(frame_, QStringLiteral("Stop Bits"), true), 3, 1), 20, 1);
    grid->addLayout(padded(caption(frame_, QStringLiteral("Parity"), true), 3, 1), 20, 2);
    var3 = group(numbers(datas), "data_", 21, 0, QString::number(s.databit));
    var4 = group(bits, "stop_", 21, 1, s.stopbits);
    var5 = group(paritys, "parity_", 21, 2, s.parity);

    const struct {
        const char* caption;
        QLineEdit** edit;
        const QString* value;
        const char* name;
    } entries[] = {{"Zero Command:", &E1, &s.zero_command, "E1"},
                   {"Command:", &E2, &s.command, "E2"},
                   {"Equipement Model:", &E3, &s.equipement_model, "E3"}};
    for (int i = 0; i < 3; ++i) {
        grid->addLayout(
            padded(caption(frame_, QString::fromLatin1(entries[i].caption), true, Qt::AlignLeft), 3,
                   2),
            30 + i, 0);
        *entries[i].edit = entry(frame_, *entries[i].value, 28);
        (*entries[i].edit)->setObjectName(QString::fromLatin1(entries[i].name));
        grid->addLayout(padded(*entries[i].edit, 3, 2), 30 + i, 1, 1, 2);
    }
    grid->addLayout(padded(separator(frame_), 3, 2, true), 33, 0, 1, 3);
    grid->addLayout(
        padded(caption(frame_, QStringLiteral("Register CODE:"), true, Qt::AlignLeft), 1, 1), 34,
        0);
    code_label_ = plain_label(frame_, s.regcode);
    code_label_->setObjectName(QStringLiteral("code"));
    code_label_->setFont(body_font(22));
    set_colors(code_label_, QStringLiteral("blue"), QStringLiteral("#ECECFF"));
    grid->addLayout(padded(code_label_, 1, 1), 34, 1);
    auto* register_button = new QPushButton(QStringLiteral("\u2461 Register"), frame_);
    register_button->setObjectName(QStringLiteral("register"));
    register_button->setFont(body_font());
    connect(register_button, &QPushButton::clicked, this, &face2::reg);
    grid->addLayout(padded(register_button, 1, 1), 34, 2);
    grid->addLayout(padded(separator(frame_), 3, 2, true), 35, 0, 1, 3);
    grid->addLayout(padded(make_footer(frame_, 80), 3, 5, true), 40, 0, 1, 3);
    return true;
}

void face2::show_error(const QString& text) {
    ctx_.messages->error(frame_, QStringLiteral("Error"), text);
}

void face2::rebuild() {
    change_to_settings(master_, ctx_);
}

void face2::change3() {
    change_to_data(master_, ctx_);
}

void face2::combobox_selected() {
    const QString slot = slot_for_display_name(Device->currentText());
    if (Status s = write_last_device(ctx_.last_device_path(), slot); !s) {
        show_error(QStringLiteral("Cannot save the device choice: ") + s.error());
        return;
    }
    rebuild();
}

void face2::reset_set() {
    const QString config = ctx_.config_path();
    const QByteArray reset_text = default_config_text(DefaultText::Reset);
    auto current = text_file::read_all(config);
    // Keep what the user had (ports and codes) before writing over it; a file that already
    // holds the Reset text would only overwrite the copy of an earlier one.
    if (QFile::exists(config) && !(current && *current == reset_text)) {
        const QString backup = config + QStringLiteral(".bak");
        const auto& bytes = current;
        Status kept =
            bytes ? text_file::write_atomic(backup, *bytes) : Status::failure(bytes.error());
        if (!kept) {
            show_error(QStringLiteral("Cannot keep a copy of the settings: ") + kept.error());
            return;
        }
    }
    if (Status s = text_file::write_atomic(config, reset_text); !s) {
        show_error(QStringLiteral("Cannot reset the settings: ") + s.error());
        return;
    }
    rebuild();
}

namespace {
QString field_caption(const QString& key) {
    static const struct {
        const char* key;
        const char* caption;
    } captions[] = {{"baudrate", "Baud Rate"},    {"comport", "COM port"},
                    {"databit", "Data Bits"},     {"stopbits", "Stop Bits"},
                    {"parity", "Parity"},         {"zero_command", "Zero Command"},
                    {"command", "Command"},       {"equipement_model", "Equipement Model"},
                    {"regcode", "Register CODE"}, {"units", "Unit"}};
    for (const auto& c : captions) {
        if (key == QLatin1String(c.key)) {
            return QLatin1String(c.caption);
        }
    }
    return key;
}
// The text Register was about to save under `key`.
QString form_value(const RegisterForm& form, const QString& key) {
    const DeviceSettings& v = form.values;
    const struct {
        const char* key;
        QString value;
    } values[] = {{"comport", form.port.first_piece().trimmed()},
                  {"stopbits", v.stopbits},
                  {"parity", v.parity},
                  {"zero_command", v.zero_command},
                  {"command", v.command},
                  {"equipement_model", v.equipement_model},
                  {"units", v.units}};
    for (const auto& entry : values) {
        if (key == QLatin1String(entry.key)) {
            return entry.value;
        }
    }
    return {};
}

}  // namespace

void face2::reg() {
    // A press delivered while Register waits (not user input, so not held) is not a second
    // Register inside the first.
    if (master_->guard().busy()) {
        return;
    }
    // The request and the boxes wait; a switch, Quit or close meanwhile comes after them.
    RunGuard::Scope waiting(master_->guard());
    using Kind = RegisterOutcome::Kind;
    RegisterForm form;
    form.device_text = Device->currentText();
    const int port_index = std::max(0, var2->checkedId());
    form.port = ports_[port_index];
    form.port_is_none = port_index == ports_.size() - 1;
    form.values.baudrate = rates[std::max(0, var1->checkedId())];
    form.values.databit = datas[std::max(0, var3->checkedId())];
    form.values.stopbits = bits[std::max(0, var4->checkedId())];
    form.values.parity = paritys[std::max(0, var5->checkedId())];
    form.values.zero_command = E1->text();
    form.values.command = E2->text();
    form.values.equipement_model = E3->text();
    form.values.units = unitinput->text();

    const RegisterEnv env{ctx_.config_path(), ctx_.endpoints, ctx_.mac_text, ctx_.http,
                          ctx_.http_limits()};
    const RegisterOutcome out = register_slot(form, env);
    switch (out.kind) {
        case Kind::Refused: {
            const QString value = form_value(form, out.key);
            const bool line_break =
                value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'));
            show_error(QStringLiteral("%1 cannot be saved: %2")
                           .arg(field_caption(out.key),
                                line_break ? QStringLiteral("it holds a line break.")
                                           : QStringLiteral("it holds a character that this "
                                                            "computer's character set cannot "
                                                            "store.")));
            return;
        }
        case Kind::SaveFailed:
            show_error(QStringLiteral("Cannot save the settings: ") + out.problem);
            return;
        case Kind::RequestFailed:
            code_label_->clear();
            show_error(QStringLiteral("Registration failed: %1\n\nThe settings are saved, and %2 "
                                      "stays unregistered until a Register succeeds.")
                           .arg(out.problem, out.slot));
            return;
        case Kind::NoneChosen:
            show_error(QStringLiteral("Please check COM port!"));
            break;
        case Kind::NoCode:
            break;
        case Kind::Enrolled:
            code_label_->setText(out.code);
            ctx_.messages->information(frame_, QStringLiteral("Set Complete"),
                                       QStringLiteral("Registration is complete."));
            break;
    }
    change3();
}
