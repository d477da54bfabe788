/*
 * Drives the main window through basedesk in a temporary root, covering the first screen the
 * config codes choose, the menu bar each screen leaves, the quit keys and action, deferral while a
 * RunGuard scope is held, and how config errors are shown. Screens are told apart by the label
 * named "text" inside the central widget's "header", and menus by the actions of the only menu
 * bar. Each trigger is followed by settle() so the switch has finished before anything is checked.
 */
#include "config/local_files.h"
#include "fixtures/qt_helpers.h"
#include "fixtures/temp_root.h"
#include "ui/basedesk.h"
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Returns an empty string when the current screen has no "header" child, so a missing header fails
// every title check.
QString header_title(MainWindow& root) {
    auto* header = root.centralWidget()->findChild<QWidget*>("header");
    return header ? header->findChild<QLabel*>("text")->text() : QString();
}

// Returns no actions unless there is exactly one menu bar, so the size-4 checks also fail when a
// switch leaves an old bar behind.
QList<QAction*> menu_actions(MainWindow& root) {
    auto bars = root.findChildren<QMenuBar*>();
    return bars.size() == 1 ? bars[0]->actions() : QList<QAction*>{};
}

// Members are destroyed in reverse order, so desk goes before the window it holds a pointer to.
// Tests that write their own config first build their screens themselves instead of calling
// start().
class Shell : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(prepare_local_files(root.root()).ok()); }
    void start() {
        ctx = root.context();
        desk = std::make_unique<basedesk>(&window, ctx);
        settle();
    }
    TempRoot root;
    AppContext ctx;
    MainWindow window;
    std::unique_ptr<basedesk> desk;
};

// The expected values fit x = (w − 660) / 2 and y = (h − 690) / 2 in integer division, which
// truncates toward zero: 1365×767 gives 352 and 38, and 657×687 gives −3/2 = −1 for both. For
// 659×689, y is (−1)/2 = 0, which rules out halving first and subtracting 20 afterwards, since
// 39/2 − 20 = −1.
TEST(WindowOffsets, CentresTwentyPixelsHighAndTruncatesTowardZero) {
    const struct {
        int w, h, x, y;
    } cases[] = {{1920, 1080, 630, 195}, {1366, 768, 353, 39}, {1365, 767, 352, 38},
                 {640, 480, -10, -105},  {659, 689, 0, 0},     {657, 687, -1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(window_offsets(QSize(c.w, c.h)), QPoint(c.x, c.y)) << c.w << "x" << c.h;
    }
}

TEST_F(Shell, WindowHasTitleFixedSizeAndIcon) {
    start();
    EXPECT_EQ(window.windowTitle(), "Sorrin ORVEL ( IoT device and network solutions ) Ver 1.2.1");
    EXPECT_EQ(window.minimumSize(), QSize(660, 650));
    EXPECT_EQ(window.maximumSize(), QSize(660, 650));
    EXPECT_FALSE(window.windowIcon().isNull());
}

// Blank and space-only codes count as absent, so the settings screen comes first only when both
// slots are empty. No settle() runs, so the first screen must exist as soon as basedesk is
// constructed.
TEST_F(Shell, FirstScreenFollowsTrimmedCodes) {
    const struct {
        const char* code1;
        const char* code2;
        const char* title;
    } cases[] = {{"", "", "COM Port Setting"},
                 {"   ", "", "COM Port Setting"},
                 {"", "7", "Read/Send Data To WEB"},
                 {"57", "", "Read/Send Data To WEB"}};
    for (const auto& c : cases) {
        root.write("ORVEL_set/config.ini",
                   QByteArray("[DEVICE1]\ncomport = NONE\nregcode = ") + c.code1 +
                       "\n[DEVICE2]\ncomport = NONE\nregcode = " + c.code2 + "\n");
        MainWindow w;
        basedesk d(&w, root.context());
        EXPECT_EQ(header_title(w), c.title) << c.code1 << "|" << c.code2;
    }
}

// The current screen's own entry and the blank third entry stay disabled. After the switch the two
// screen entries trade states, and the list is fetched again so the checks see the bar that is
// current then.
TEST_F(Shell, MenusEnableOnlyTheOtherScreenAndQuit) {
    start();
    auto actions = menu_actions(window);
    ASSERT_EQ(actions.size(), 4);
    const QStringList labels = {"COM Port Setting", "Data", "    ", "Quit (Alt+Q)"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(actions[i]->text(), labels[i]);
    }
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isEnabled());
    EXPECT_FALSE(actions[2]->isEnabled());
    EXPECT_TRUE(actions[3]->isEnabled());

    actions[1]->trigger();
    settle();
    EXPECT_EQ(header_title(window), "Read/Send Data To WEB");
    actions = menu_actions(window);
    ASSERT_EQ(actions.size(), 4);
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[1]->isEnabled());
    EXPECT_FALSE(actions[2]->isEnabled());
}

// Even i triggers Data and odd i triggers COM Port Setting, so six switches end on COM Port
// Setting.
TEST_F(Shell, AnyNumberOfSwitchesLeavesOneMenuBar) {
    start();
    for (int i = 0; i < 6; ++i) {
        auto actions = menu_actions(window);
        ASSERT_EQ(actions.size(), 4) << "switch " << i;
        (i % 2 == 0 ? actions[1] : actions[0])->trigger();
        settle();
    }
    EXPECT_EQ(window.findChildren<QMenuBar*>().size(), 1);
    EXPECT_EQ(window.findChildren<QWidget*>("screen_frame").size(), 1);
    EXPECT_EQ(header_title(window), "COM Port Setting");
}

// The Quit action emits quit_requested with no settle() before the count, and closing the window
// emits it too, which brings the count to three.
TEST_F(Shell, AltShiftQQuitsButAltQDoesNot) {
    start();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QSignalSpy quit(&window, &MainWindow::quit_requested);
    QTest::keyClick(&window, Qt::Key_Q, Qt::AltModifier);
    settle();
    EXPECT_EQ(quit.count(), 0);
    QTest::keyClick(&window, Qt::Key_Q, Qt::AltModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(quit.count(), 1);

    menu_actions(window)[3]->trigger();
    EXPECT_EQ(quit.count(), 2);
    window.close();
    EXPECT_EQ(quit.count(), 3);
}

// i runs from 0 to 4, so the last switch is to Data. The key goes to the focused widget, as a real
// key press would.
TEST_F(Shell, AltShiftQAnswersOnceAfterSwitchesAndOnTheDataScreen) {
    start();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QSignalSpy quit(&window, &MainWindow::quit_requested);
    // An earlier screen's binding left behind would make the key ambiguous: it would do nothing.
    for (int i = 0; i < 5; ++i) {
        auto actions = menu_actions(window);
        ASSERT_EQ(actions.size(), 4);
        (i % 2 == 0 ? actions[1] : actions[0])->trigger();
        settle();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window,
                        Qt::Key_Q, Qt::AltModifier | Qt::ShiftModifier);
        settle();
        EXPECT_EQ(quit.count(), i + 1)
            << "after switch " << i << " to " << header_title(window).toStdString();
    }
    EXPECT_EQ(header_title(window), "Read/Send Data To WEB");
}

TEST_F(Shell, DisabledEntriesDoNothing) {
    start();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Clicked where they are drawn, as a user would: the entry of this screen and the blank.
    for (int index : {0, 2}) {
        QMenuBar* bar = window.findChild<QMenuBar*>();
        QAction* entry = bar->actions()[index];
        QSignalSpy fired(entry, &QAction::triggered);
        const QRect place = bar->actionGeometry(entry);
        ASSERT_FALSE(place.isEmpty()) << index;
        // The click goes through the window handle at the entry's centre, mapped into window
        // coordinates, so it passes through the menu bar's own handling of the entry.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                          bar->mapTo(&window, place.center()));
        settle();
        EXPECT_EQ(fired.count(), 0) << index;
        EXPECT_EQ(header_title(window), "COM Port Setting") << index;
    }
    // The same click on the enabled "Data" entry does switch, so the clicks above landed.
    QMenuBar* bar = window.findChild<QMenuBar*>();
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                      bar->mapTo(&window, bar->actionGeometry(bar->actions()[1]).center()));
    settle();
    EXPECT_EQ(header_title(window), "Read/Send Data To WEB");
}

}  // namespace

namespace {

// While the scope is held, close, request_quit and when_idle are all held back. Once the scope is
// released they run; one or more quit signals are accepted, because both the close and the quit
// request may emit one.
TEST(MainWindowRuns, QuitAndCloseWaitForTheRunToEnd) {
    MainWindow window;
    window.show();
    QSignalSpy quit(&window, &MainWindow::quit_requested);
    int switched = 0;
    auto waiting = std::make_unique<RunGuard::Scope>(window.guard());
    window.close();
    window.request_quit();
    window.when_idle([&] { ++switched; });
    settle();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(quit.count(), 0);
    EXPECT_EQ(switched, 0);
    waiting.reset();
    settle();
    EXPECT_GE(quit.count(), 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(switched, 1);
}

}  // namespace

namespace {

TEST(BrokenConfig, BothScreensShowTheErrorAndKeepTheirMenu) {
    TempRoot root;
    ASSERT_TRUE(prepare_local_files(root.root()).ok());
    root.write("ORVEL_set/config.ini", "[DEVICE1]\nregcode = 5\nregcode = 6\n");
    MainWindow window;
    basedesk desk(&window, root.context());
    settle();
    auto error_text = [&] {
        auto* label = window.centralWidget()->findChild<QLabel*>("config_error");
        return label && label->textFormat() == Qt::PlainText ? label->text() : QString();
    };
    EXPECT_EQ(header_title(window), "COM Port Setting");
    EXPECT_TRUE(error_text().contains("config.ini, line 3")) << error_text().toStdString();
    menu_actions(window)[1]->trigger();  // Data
    settle();
    EXPECT_EQ(header_title(window), "Read/Send Data To WEB");
    EXPECT_TRUE(error_text().contains("config.ini, line 3")) << error_text().toStdString();
    EXPECT_EQ(menu_actions(window).size(), 4);
}

}  // namespace

namespace {

TEST(BrokenConfig, FirstScreenChoiceThatCannotReadAKeySaysWhy) {
    const struct {
        const char* name;
        QByteArray text;
        const char* says;
    } cases[] = {
        {"second_slot_without_code",
         "[DEVICE1]\ncomport = COM3\nregcode = 57\n\n[DEVICE2]\ncomport = NONE\n",
         "config.ini, line 5: key 'regcode' is missing in section [DEVICE2]"},
        {"second_slot_missing", "[DEVICE1]\ncomport = COM3\nregcode = 57\n",
         "config.ini: section [DEVICE2] is missing"},
    };
    for (const auto& c : cases) {
        TempRoot root;
        ASSERT_TRUE(prepare_local_files(root.root()).ok());
        root.write("ORVEL_set/config.ini", c.text);
        MainWindow window;
        basedesk desk(&window, root.context());
        settle();
        EXPECT_EQ(header_title(window), "COM Port Setting") << c.name;
        auto* label = window.centralWidget()->findChild<QLabel*>("config_error");
        ASSERT_NE(label, nullptr) << c.name;
        EXPECT_TRUE(label->text().contains(c.says)) << label->text().toStdString();
    }
}

}  // namespace
