/*
 * Drives the settings screen, face2, on a MainWindow, using a temporary root for the config files
 * and an HttpRecorder that answers and records the enrolment request. Each test writes config.ini
 * and sometimes last_device.txt, then builds the screen and acts through clicks, keys or setters.
 * It then checks the checked radio buttons, the stored INI values, the files on disk, the recorded
 * requests and messages, and the header title. The title tells which screen ended up shown: "COM
 * Port Setting" while settings stay, "Read/Send Data To WEB" once registration moved on. Widgets
 * are reached only through their object names below the central widget.
 */
#include "config/default_texts.h"
#include "config/ini_store.h"
#include "config/local_files.h"
#include "fixtures/http_recorder.h"
#include "fixtures/qt_helpers.h"
#include "fixtures/temp_root.h"
#include "platform/text_file.h"
#include "ui/basedesk.h"
#include "ui/face2.h"
#include "ui/main_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

namespace {

class Settings : public ::testing::Test {
  protected:
    // The reply defaults to one row with REG_id 123, which RegisterSavesEnrolsAndMovesOn expects
    // as the saved code. Tests change status, body or mode before building.
    void SetUp() override {
        ASSERT_TRUE(prepare_local_files(root.root()).ok());
        ctx = root.context_served_by(server);
        ctx.timing.failure_pause_ms = 5;
        ctx.timing.read_gap_ms = 50;
        ctx.timing.http_timeout_ms = 1000;
        server.script.body = R"([{"REG_id":123}])";
    }
    void with_ports(QList<PortInfo> ports) {
        // Replaces the port list on ctx. Tests call it before build, and each later build gets the
        // new list, as PortLabelsAndLongPortLists does three times.
        ctx.ports = std::make_shared<FixedPortEnumerator>(std::move(ports));
    }
    void build() {
        // The face2 is not kept. Tests reach its widgets only by object name, and each loop pass
        // builds anew on the same window.
        new face2(&window, ctx);
        settle();
    }
    QString title() {
        auto* header = window.centralWidget()->findChild<QWidget*>("header");
        return header ? header->findChild<QLabel*>("text")->text() : QString();
    }
    template <typename T>
    T* find(const QString& name) {
        return window.centralWidget()->findChild<T*>(name);
    }
    // Text of the first checked radio button whose name starts with prefix, such as "baud_"; empty
    // when none is checked.
    QString checked(const QString& prefix) {
        for (auto* b : window.centralWidget()->findChildren<QRadioButton*>()) {
            if (b->objectName().startsWith(prefix) && b->isChecked())
                return b->text();
        }
        return {};
    }
    QStringList disabled_ports() {
        QStringList out;
        for (auto* b : window.centralWidget()->findChildren<QRadioButton*>()) {
            if (b->objectName().startsWith("port_") && !b->isEnabled())
                out << b->text();
        }
        return out;
    }
    void click(const char* name) {
        find<QPushButton>(name)->click();
        settle();
    }
    QString stored(const char* slot, const char* key) {
        auto store = IniStore::load(ctx.config_path());
        // An unreadable file yields "<unreadable>", so a failed load shows as a mismatch instead
        // of a crash.
        return store ? store->get(slot, key).value() : QString("<unreadable>");
    }

    TempRoot root;
    HttpRecorder server;
    AppContext ctx;
    MainWindow window;
};

// Two ports given by name and description; the buttons show only the name, as port_0 reads "COM3".
const QList<PortInfo> kTwoPorts = {{"COM3", "USB-Serial - Port (COM3)"}, {"COM4", "Bluetooth"}};

TEST_F(Settings, PreselectionAndDisableRules) {
    // device1 and device2 hold INI key lines merged into each slot, and last, when set, is written
    // to last_device.txt. In odd_values, values the screen does not offer fall back: baud 300
    // shows 2400, data bits 9 show 5, stop bits 1.0 show 0, and parity Odd shows none.
    const struct {
        const char* name;
        QList<PortInfo> ports;
        const char* device1;  // key lines of DEVICE1
        const char* device2;
        const char* last;
        const char* port;
        const char* baud;
        const char* data;
        const char* stop;
        const char* parity;
        QStringList disabled;
    } cases[] = {
        {"defaults", kTwoPorts, "", "", nullptr, "NONE", "9600", "8", "1", "none", {}},
        {"no_ports", {}, "", "", nullptr, "NONE", "9600", "8", "1", "none", {}},
        {"odd_values",
         kTwoPorts,
         "baudrate = 300\ndatabit = 9\nstopbits = 1.0\nparity = Odd\n",
         "",
         nullptr,
         "NONE",
         "2400",
         "5",
         "0",
         "none",
         {}},
        {"other_slot_port_disabled",
         kTwoPorts,
         "comport = COM3\n",
         "comport = COM4\n",
         nullptr,
         "COM3",
         "9600",
         "8",
         "1",
         "none",
         {"COM4"}},
        {"same_port_both_slots",
         kTwoPorts,
         "comport = COM3\n",
         "comport = COM3\n",
         nullptr,
         "COM3",
         "9600",
         "8",
         "1",
         "none",
         {}},
        {"missing_port_first_entry_even_disabled",
         kTwoPorts,
         "comport = COM9\n",
         "comport = COM3\n",
         nullptr,
         "COM3",
         "9600",
         "8",
         "1",
         "none",
         {"COM3"}},
        {"slot_two_shown",
         kTwoPorts,
         "comport = COM3\n",
         "comport = COM4\n",
         "DEVICE2",
         "COM4",
         "4800",
         "8",
         "1",
         "none",
         {"COM3"}},
    };
    for (const auto& c : cases) {
        // Each case starts from the first-start text, so keys from an earlier case do not carry
        // over.
        IniStore store = *IniStore::parse(
            QString::fromLatin1(default_config_text(DefaultText::FirstStart)), "c");
        for (const auto& [slot, extra] :
             {std::pair{"DEVICE1", c.device1}, {"DEVICE2", c.device2}}) {
            // The key lines need a section header to parse, so "[x]" is prepended and its single
            // section read. An empty string gives that section no entries and leaves the slot
            // unchanged.
            auto edits = IniStore::parse(QString("[x]\n") + extra, "e");
            for (const auto& e : edits->sections()[0].entries)
                store.set(slot, e.key, e.value);
        }
        ASSERT_TRUE(store.save(ctx.config_path()).ok());
        // last_device.txt picks the slot the screen shows; slot_two_shown shows DEVICE2's 4800
        // baud.
        if (c.last)
            root.write("ORVEL_set/last_device.txt", c.last);
        with_ports(c.ports);
        build();
        EXPECT_EQ(checked("port_"), c.port) << c.name;
        EXPECT_EQ(checked("baud_"), c.baud) << c.name;
        EXPECT_EQ(checked("data_"), c.data) << c.name;
        EXPECT_EQ(checked("stop_"), c.stop) << c.name;
        EXPECT_EQ(checked("parity_"), c.parity) << c.name;
        // A port held by the other slot is disabled, unless both slots hold the same port. A port
        // missing from the list falls back to the first entry, which stays checked even when
        // disabled, as COM3 is in missing_port_first_entry_even_disabled.
        EXPECT_EQ(disabled_ports(), c.disabled) << c.name;
        // The combo follows last_device.txt: DEVICE2 shows the scale, and no file shows the
        // counter.
        EXPECT_EQ(find<QComboBox>("Device")->currentText(),
                  c.last ? "Digital Scale (KG)" : "Digital Counter(YD)")
            << c.name;
        // Removed so the next case starts without a last device.
        QFile::remove(ctx.last_device_path());
    }
}

// Port buttons are numbered in list order and NONE follows the last port, so with two ports NONE
// is port_2; a short list needs no scroll area.
TEST_F(Settings, PortLabelsAndLongPortLists) {
    with_ports(kTwoPorts);
    build();
    EXPECT_EQ(find<QRadioButton>("port_0")->text(), "COM3");
    EXPECT_EQ(find<QRadioButton>("port_2")->text(), "NONE");
    EXPECT_EQ(find<QScrollArea>("port_scroll"), nullptr);

    // Four ports and NONE still fit beside the baud rates; twenty do not.
    QList<PortInfo> four;
    for (int i = 0; i < 4; ++i)
        four.append({QString("COM%1").arg(i + 1), "Port"});
    with_ports(four);
    build();
    EXPECT_EQ(find<QScrollArea>("port_scroll"), nullptr);
    EXPECT_EQ(find<QRadioButton>("port_4")->text(), "NONE");

    QList<PortInfo> many;
    for (int i = 0; i < 20; ++i)
        many.append({QString("COM%1").arg(i + 1), "Port"});
    with_ports(many);
    build();
    auto* scroll = find<QScrollArea>("port_scroll");
    ASSERT_NE(scroll, nullptr);
    // Twenty ports plus NONE make 21 buttons, all inside the scroll area.
    EXPECT_EQ(scroll->widget()->findChildren<QRadioButton*>().size(), 21);
    // The port column must not reach the data-bits captions below it, and the footer stays
    // inside the window.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* data_caption = window.centralWidget()->findChild<QRadioButton*>("data_5");
    EXPECT_LE(scroll->geometry().bottom(), data_caption->geometry().top());
    auto* footer = window.centralWidget()->findChild<QLabel*>("footer");
    EXPECT_LE(footer->mapTo(&window, QPoint(0, footer->height())).y(), window.height());
}

// Keys go where the user's keys go: to the widget that has the focus.
void type(const QString& text) {
    QTest::keyClicks(QApplication::focusWidget(), text);
}
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

// Three key paths that change the combo's text or index must leave the device unpicked: the combo
// survives, so the screen was not rebuilt, and no last_device.txt is written. Ctrl+A selects the
// edit text so typing replaces it.
TEST_F(Settings, OnlyAPickFromTheListChoosesTheDevice) {
    with_ports(kTwoPorts);
    build();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const struct {
        const char* name;
        std::function<void()> act;
    } nothing_fires[] = {
        {"typed_name_and_return",
         [] {
             press(Qt::Key_A, Qt::ControlModifier);
             type("Digital Scale (KG)");
             press(Qt::Key_Return);
         }},
        {"inline_completion_and_tab",
         [] {
             press(Qt::Key_A, Qt::ControlModifier);
             type("Digital S");
             press(Qt::Key_Tab);
         }},
        {"down_arrow", [] { press(Qt::Key_Down); }},
    };
    // QPointer turns null when the combo is deleted, which is how a rebuild of the screen shows up
    // here.
    QPointer<QComboBox> combo = find<QComboBox>("Device");
    for (const auto& c : nothing_fires) {
        // Each pass resets the index and the focus, since the previous pass may have moved both.
        combo->setCurrentIndex(0);
        combo->setFocus();
        // Keys go to QApplication::focusWidget, so the combo must report focus before acting.
        ASSERT_TRUE(QTest::qWaitFor([&] { return combo->hasFocus(); })) << c.name;
        c.act();
        settle();
        ASSERT_FALSE(combo.isNull()) << c.name << ": the screen was rebuilt";
        EXPECT_FALSE(root.exists("ORVEL_set/last_device.txt")) << c.name;
    }

    // The other slot's name typed, then a real click on Register: the box loses the focus,
    // which must not fire, and Register saves into the slot the text names.
    combo->setCurrentIndex(0);
    combo->setFocus();
    press(Qt::Key_A, Qt::ControlModifier);
    type("Digital Scale (KG)");
    find<QLineEdit>("unitinput")->setText("LB");
    auto* reg = find<QPushButton>("register");
    // A click through the window handle, at window coordinates, moves the focus off the combo as a
    // user's click would.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                      reg->mapTo(&window, reg->rect().center()));
    settle();
    EXPECT_FALSE(root.exists("ORVEL_set/last_device.txt"));
    // The typed text names the scale, so LB goes to DEVICE2 while DEVICE1 keeps YD, and the screen
    // moves on without writing a last device.
    EXPECT_EQ(stored("DEVICE2", "units"), "LB");
    EXPECT_EQ(stored("DEVICE1", "units"), "YD");
    EXPECT_EQ(title(), "Read/Send Data To WEB");
}

TEST_F(Settings, APickFromTheListWritesTheSlotAndRebuilds) {
    build();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QPointer<QComboBox> combo = find<QComboBox>("Device");
    combo->setFocus();
    find<QLineEdit>("unitinput")->setText("unsaved");
    press(Qt::Key_Down, Qt::AltModifier);  // opens the list
    ASSERT_TRUE(QTest::qWaitFor([&] { return combo->view()->isVisible(); }));
    // Moves from the first entry to the second, the one that belongs to DEVICE2.
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    settle();
    // After the pick, the screen shows DEVICE2. The unit field reads KG from the file, the typed
    // "unsaved" is gone, and baud reads 4800.
    EXPECT_TRUE(combo.isNull()) << "the screen is rebuilt";
    EXPECT_EQ(root.read("ORVEL_set/last_device.txt"), QByteArray("DEVICE2"));
    EXPECT_EQ(find<QLineEdit>("unitinput")->text(), "KG");
    EXPECT_EQ(checked("baud_"), "4800");
}

TEST_F(Settings, ColumnZeroHoldsItsWidgetsAndTheArrowOpensTheList) {
    with_ports(kTwoPorts);
    window.setFixedSize(660, 650);  // as start-up makes it
    build();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto right_of = [&](QWidget* w) { return w->mapTo(&window, QPoint(w->width(), 0)).x(); };
    auto left_of = [&](QWidget* w) { return w->mapTo(&window, QPoint(0, 0)).x(); };
    // The first port button's left edge starts column 1; Device, unitinput and reset must end at
    // or before it.
    const int column1 = left_of(find<QRadioButton>("port_0"));
    for (const char* name : {"Device", "unitinput", "reset"}) {
        EXPECT_LE(right_of(find<QWidget>(name)), column1) << name;
    }
    // Everything inside the fixed window.
    EXPECT_LE(find<QWidget>("screen_frame")->width(), window.width());
    EXPECT_LE(right_of(find<QLineEdit>("E3")), window.width());
    EXPECT_LE(right_of(find<QRadioButton>("baud_38400")), window.width());
    for (auto* label : window.centralWidget()->findChildren<QLabel*>()) {
        // The caption must have room for its whole text and must end before the E3 field beside
        // it.
        if (label->text() == "Equipement Model:") {
            EXPECT_GE(label->contentsRect().width(),
                      label->fontMetrics().horizontalAdvance(label->text()));
            EXPECT_LE(right_of(label), left_of(find<QLineEdit>("E3")));
        }
    }

    // A real click where the box draws its arrow.
    auto* combo = find<QComboBox>("Device");
    QStyleOptionComboBox option;
    option.initFrom(combo);
    // The option matches the editable combo, so the style reports the arrow rect for that kind of
    // box.
    option.editable = true;
    const QRect arrow = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxArrow, combo);
    ASSERT_FALSE(arrow.isEmpty());
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                      combo->mapTo(&window, arrow.center()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return combo->view()->isVisible(); }, 2000));
    EXPECT_FALSE(root.exists("ORVEL_set/last_device.txt")) << "opening the list picks nothing";
}

TEST_F(Settings, ResetWritesResetTextAndEmptiesCodes) {
    // QByteArray::replace changes every occurrence, so both slots start with code 99.
    root.write("ORVEL_set/config.ini",
               default_config_text(DefaultText::FirstStart).replace("regcode = ", "regcode = 99"));
    root.write("ORVEL_set/last_device.txt", "DEVICE2");
    build();
    EXPECT_EQ(find<QLabel>("code")->text(), "99");
    click("reset");
    // Reset writes the Reset text byte for byte. The screen then shows 9600 baud and 7 data bits,
    // the code label empties, and last_device.txt is untouched.
    EXPECT_EQ(root.read("ORVEL_set/config.ini"), default_config_text(DefaultText::Reset));
    EXPECT_EQ(checked("baud_"), "9600");
    EXPECT_EQ(checked("data_"), "7");
    EXPECT_EQ(find<QLabel>("code")->text(), "");
    EXPECT_EQ(root.read("ORVEL_set/last_device.txt"), QByteArray("DEVICE2"));
}

TEST_F(Settings, EveryResetKeepsACopyButOneOfTheResetTextItself) {
    const QByteArray enrolled =
        default_config_text(DefaultText::FirstStart).replace("regcode = ", "regcode = 99");
    root.write("ORVEL_set/config.ini", enrolled);
    build();
    click("reset");
    // The first reset copies the enrolled file to config.ini.bak before writing the Reset text.
    EXPECT_EQ(root.read("ORVEL_set/config.ini.bak"), enrolled);
    EXPECT_EQ(root.read("ORVEL_set/config.ini"), default_config_text(DefaultText::Reset));
    click("reset");  // the file already holds the Reset text
    EXPECT_EQ(root.read("ORVEL_set/config.ini.bak"), enrolled) << "the older copy is kept";
}

TEST_F(Settings, RegisterSavesEnrolsAndMovesOn) {
    with_ports(kTwoPorts);
    build();
    find<QRadioButton>("port_0")->setChecked(true);
    click("register");
    // Exactly one request goes to the enrolment path, with the chosen port COM3 appended to MAC_NO
    // after the fixture's address.
    EXPECT_EQ(server.targets(), QList<QByteArray>{"/datasnap/rest/TQxDataModule/spjson/SP_reg_ORVEL"
                                                  "?MAC_NO=00:1a:2b:3c:4d:5eCOM3%20"});
    // The whole file must equal the first-start text saved with code 123 from the default reply.
    EXPECT_EQ(root.read("ORVEL_set/config.ini"), saved_after_first_start("123"));
    ASSERT_EQ(root.messages->shown.size(), 1);
    EXPECT_EQ(root.messages->shown[0].kind, "information");
    EXPECT_EQ(root.messages->shown[0].title, "Set Complete");
    EXPECT_EQ(root.messages->shown[0].text, "Registration is complete.");
    EXPECT_EQ(title(), "Read/Send Data To WEB");
}

// These replies still give a code. A string is kept as text, a leading UTF-8 byte order mark is
// skipped, status 500 with a good body is accepted, and a negative number keeps its sign.
TEST_F(Settings, ReplyForms) {
    const struct {
        const char* name;
        int status;
        QByteArray body;
        const char* code;
    } cases[] = {
        {"string_code", 200, R"([{"REG_id":"A12","x":1}])", "A12"},
        {"byte_order_mark", 200, "\xEF\xBB\xBF[{\"REG_id\":7}]", "7"},
        {"error_status_good_body", 500, R"([{"REG_id":123}])", "123"},
        {"negative", 200, R"([{"REG_id":-4}])", "-4"},
    };
    with_ports(kTwoPorts);
    for (const auto& c : cases) {
        server.script.status = c.status;
        server.script.body = c.body;
        root.messages->shown.clear();
        build();
        find<QRadioButton>("port_1")->setChecked(true);
        click("register");
        EXPECT_EQ(stored("DEVICE1", "regcode"), c.code) << c.name;
        EXPECT_EQ(stored("DEVICE1", "comport"), "COM4") << c.name;
        EXPECT_EQ(title(), "Read/Send Data To WEB") << c.name;
    }
}

TEST_F(Settings, NonePortStillSendsThenComplainsOnAnyJson) {
    // The reply's content is not looked at on this path: any JSON value will do.
    for (const char* body : {"{}", "[]", "5", "\"ok\"", "null", "true"}) {
        server.script.body = body;
        // Cleared each pass, since targets().value(0) reads the first recorded request.
        server.request_lines.clear();
        root.messages->shown.clear();
        build();
        click("register");
        // With NONE, the query ends in NONE with no encoded space after it. Any reply then gives
        // one Error message; NONE and an empty code are saved, and the screen moves on.
        EXPECT_EQ(server.targets().value(0),
                  "/datasnap/rest/TQxDataModule/spjson/SP_reg_ORVEL?MAC_NO=00:1a:2b:3c:4d:5eNONE")
            << body;
        ASSERT_EQ(root.messages->shown.size(), 1) << body;
        EXPECT_EQ(root.messages->shown[0].title, "Error") << body;
        EXPECT_EQ(root.messages->shown[0].text, "Please check COM port!") << body;
        EXPECT_EQ(stored("DEVICE1", "comport"), "NONE") << body;
        EXPECT_EQ(stored("DEVICE1", "regcode"), "") << body;
        EXPECT_EQ(title(), "Read/Send Data To WEB") << body;
    }
}

// With nobody listening, the NONE path reports a registration failure instead of the port
// complaint. It clears code 42 and saves NONE, but stays on the settings screen.
TEST_F(Settings, NonePortWithTheServerUnreachableStaysOnTheSettings) {
    root.write(
        "ORVEL_set/config.ini",
        default_config_text(DefaultText::FirstStart).replace("regcode = \n", "regcode = 42\n"));
    server.stop();
    build();
    click("register");
    ASSERT_EQ(root.messages->shown.size(), 1);
    EXPECT_TRUE(root.messages->shown[0].text.startsWith("Registration failed: "))
        << root.messages->shown[0].text.toStdString();
    EXPECT_EQ(stored("DEVICE1", "comport"), "NONE");
    EXPECT_EQ(stored("DEVICE1", "regcode"), "");
    EXPECT_EQ(title(), "COM Port Setting");
}

// The first row lacks REG_id, so the file is saved with an empty code, no message is shown and the
// screen moves on; REG_id 5 in the second row is not used.
TEST_F(Settings, FirstRowWithoutACodeMovesOnSilently) {
    server.script.body = R"([{"REG_no":123}, {"REG_id":5}])";
    with_ports(kTwoPorts);
    build();
    find<QRadioButton>("port_0")->setChecked(true);
    click("register");
    EXPECT_TRUE(root.messages->shown.isEmpty());
    EXPECT_EQ(root.read("ORVEL_set/config.ini"), saved_after_first_start(""));
    EXPECT_EQ(title(), "Read/Send Data To WEB");
}

// COM3 appears twice, and the configured COM3 checks the later button, port_2, not port_0.
TEST_F(Settings, TheLastOfSeveralMatchingPortsIsChosen) {
    with_ports({{"COM3", "first"}, {"COM5", "other"}, {"COM3", "second"}});
    auto store = IniStore::load(ctx.config_path());
    store->set("DEVICE1", "comport", "COM3");
    ASSERT_TRUE(store->save(ctx.config_path()).ok());
    build();
    EXPECT_TRUE(find<QRadioButton>("port_2")->isChecked());
    EXPECT_FALSE(find<QRadioButton>("port_0")->isChecked());
}

// These replies yield no usable code: a closed connection, an empty array, a non-JSON page, a row
// that is not an object, empty or blank strings, and a fractional number. Each case starts from
// code 42.
TEST_F(Settings, FailedEnrolmentIsReportedAndClearsTheCode) {
    const struct {
        const char* name;
        HttpRecorder::Mode mode;
        QByteArray body;
    } cases[] = {
        {"server_closes", HttpRecorder::Mode::Close, ""},
        {"empty_array", HttpRecorder::Mode::Answer, "[]"},
        {"plain_text_page", HttpRecorder::Mode::Answer, "<html>Server Error</html>"},
        {"row_not_object", HttpRecorder::Mode::Answer, "[1]"},
        {"empty_code", HttpRecorder::Mode::Answer, R"([{"REG_id":""}])"},
        {"blank_code", HttpRecorder::Mode::Answer, R"([{"REG_id":"   "}])"},
        {"fraction_code", HttpRecorder::Mode::Answer, R"([{"REG_id":1.5}])"},
    };
    with_ports(kTwoPorts);
    for (const auto& c : cases) {
        root.write(
            "ORVEL_set/config.ini",
            default_config_text(DefaultText::FirstStart).replace("regcode = \n", "regcode = 42\n"));
        server.script.mode = c.mode;
        server.script.body = c.body;
        root.messages->shown.clear();
        build();
        EXPECT_EQ(find<QLabel>("code")->text(), "42");
        find<QRadioButton>("port_0")->setChecked(true);
        click("register");
        // Each failure shows one Error message and clears the code in the file and in the label.
        // It still saves the chosen COM3 and keeps the settings screen.
        ASSERT_EQ(root.messages->shown.size(), 1) << c.name;
        EXPECT_EQ(root.messages->shown[0].title, "Error") << c.name;
        EXPECT_TRUE(root.messages->shown[0].text.startsWith("Registration failed: ")) << c.name;
        EXPECT_EQ(stored("DEVICE1", "regcode"), "") << c.name;
        EXPECT_EQ(stored("DEVICE1", "comport"), "COM3") << c.name;
        EXPECT_EQ(find<QLabel>("code")->text(), "") << c.name;
        EXPECT_EQ(title(), "COM Port Setting") << c.name;
    }
    // Nobody listening at all.
    server.stop();
    // With the server stopped, the build reuses the last case's saved file, and the failure is
    // still reported with the same prefix.
    root.messages->shown.clear();
    build();
    click("register");
    ASSERT_EQ(root.messages->shown.size(), 1);
    EXPECT_TRUE(root.messages->shown[0].text.startsWith("Registration failed: "));
}

// Text that names no device saves into DEVICE1 even though last_device.txt selected DEVICE2.
// DEVICE2's units stay KG.
TEST_F(Settings, TypedDeviceTextSavesIntoSlotOne) {
    root.write("ORVEL_set/last_device.txt", "DEVICE2");
    with_ports(kTwoPorts);
    build();
    find<QComboBox>("Device")->lineEdit()->setText("something else");
    find<QLineEdit>("unitinput")->setText("MM");
    click("register");
    EXPECT_EQ(stored("DEVICE1", "units"), "MM");
    EXPECT_EQ(stored("DEVICE1", "equipement_model"), "UWE-1705");
    EXPECT_EQ(stored("DEVICE2", "units"), "KG");
}

TEST_F(Settings, RefusedValueStopsBeforeAnythingIsSaved) {
    build();
    const QByteArray before = root.read("ORVEL_set/config.ini");
    // A newline followed by a section header is refused. The message names the field, the file
    // keeps its bytes, and no request reaches the server.
    find<QLineEdit>("E3")->setText("CA-61K\n[DEVICE2]");
    click("register");
    ASSERT_EQ(root.messages->shown.size(), 1);
    EXPECT_TRUE(root.messages->shown[0].text.contains("Equipement Model"));
    EXPECT_EQ(root.read("ORVEL_set/config.ini"), before);
    EXPECT_TRUE(server.request_lines.isEmpty());
}

TEST_F(Settings, RefusedCharacterIsNamedAndNothingIsSaved) {
    build();
    const QByteArray before = root.read("ORVEL_set/config.ini");
    // The refusal message names the Unit field, and neither the file nor the server is touched.
    find<QLineEdit>("unitinput")->setText(QString(QChar(0xD800)));  // no character set has it
    click("register");
    ASSERT_EQ(root.messages->shown.size(), 1);
    EXPECT_EQ(root.messages->shown[0].text,
              "Unit cannot be saved: it holds a character that this computer's character set "
              "cannot store.");
    EXPECT_EQ(root.read("ORVEL_set/config.ini"), before);
    EXPECT_TRUE(server.request_lines.isEmpty());
}

TEST_F(Settings, BrokenConfigIsShownAndResetKeepsACopy) {
    const QByteArray broken = "[DEVICE1]\ncomport = COM3\n<b>oops</b>\n";
    root.write("ORVEL_set/config.ini", broken);
    build();
    auto* error = find<QLabel>("config_error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_TRUE(error->text().contains("config.ini, line 3")) << error->text().toStdString();
    // An empty name makes findChild match any object name, so the first push button found is
    // clicked.
    click("");  // the only button: Reset
    // The broken bytes are copied to config.ini.bak and the Reset text is written; the screen
    // built afterwards has no error label.
    EXPECT_EQ(root.read("ORVEL_set/config.ini.bak"), broken);
    EXPECT_EQ(root.read("ORVEL_set/config.ini"), default_config_text(DefaultText::Reset));
    EXPECT_EQ(find<QLabel>("config_error"), nullptr);
}

}  // namespace
