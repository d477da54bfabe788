// What a user can do while the program waits: nothing that pulls the screen away, and
// nothing that makes the wait spin.
#include "config/local_files.h"
#include "fixtures/http_recorder.h"
#include "fixtures/qt_helpers.h"
#include "fixtures/temp_root.h"
#include "ui/application.h"
#include "ui/basedesk.h"
#include "ui/face2.h"
#include "ui/main_window.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#ifdef ORVEL_HAS_PTY
#include "pty_instrument.h"
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

class Waits : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(prepare_local_files(root.root()).ok());
        ctx = root.context_served_by(server);
        ctx.ports =
            std::make_shared<FixedPortEnumerator>(QList<PortInfo>{{"ttyS9", "nothing attached"}});
        ctx.timing.failure_pause_ms = 5;
        ctx.timing.read_gap_ms = 20;
        server.script.body = R"([{"REG_id":123}])";
        server.script.delay_ms = 600;  // a slow service
        new face2(&window, ctx);
        settle();
        window.findChild<QRadioButton*>("port_0")->setChecked(true);
    }
    QString title() {
        auto* header = window.centralWidget()->findChild<QWidget*>("header");
        return header ? header->findChild<QLabel*>("text")->text() : QString();
    }
    QAction* menu(const char* text) {
        for (QAction* a : window.findChild<QMenuBar*>()->actions()) {
            if (a->text() == QLatin1String(text))
                return a;
        }
        return nullptr;
    }
    void click_register() { window.findChild<QPushButton*>("register")->click(); }

    TempRoot root;
    HttpRecorder server;
    AppContext ctx;
    MainWindow window;
};

TEST_F(Waits, ASwitchAskedForDuringRegisterComesAfterIt) {
    QStringList seen;
    // Not user input, so it is delivered during the wait: as an accessibility action would be.
    QTimer::singleShot(150, &window, [&] {
        menu("Data")->trigger();
        seen << title();
    });
    QTimer::singleShot(400, &window, [&] { seen << title(); });
    click_register();
    EXPECT_EQ(seen, QStringList({"COM Port Setting", "COM Port Setting"}));
    ASSERT_EQ(root.messages->shown.size(), 1);
    EXPECT_EQ(root.messages->shown[0].text, "Registration is complete.");
    settle();
    EXPECT_EQ(title(), "Read/Send Data To WEB");
    EXPECT_EQ(window.findChildren<QMenuBar*>().size(), 1);
}

TEST_F(Waits, QueuedSwitchesBuildOnlyTheLatestAfterTheRun) {
    ctx.timing.poll_interval_ms = 10;
    root.write("ORVEL_set/config.ini",
               "[DEVICE1]\ncomport = ttyS9\nbaudrate = 9600\ndatabit = 8\n"
               "stopbits = 1\nparity = none\nzero_command = R\n"
               "command = :010300000001FB\nequipement_model = M\n"
               "regcode = 57\nunits = YD\n");
    // Quick requests one after another: only the last is built, once nothing waits.
    for (int i = 0; i < 3; ++i) {
        change_to_data(&window, ctx);
    }
    change_to_settings(&window, ctx);
    QElapsedTimer clock;
    clock.start();
    while (window.guard().pending() > 0 && clock.elapsed() < 10000) {
        QTest::qWait(20);
    }
    settle();
    EXPECT_EQ(window.guard().pending(), 0);
    EXPECT_EQ(title(), "COM Port Setting");
    EXPECT_EQ(window.findChildren<QMenuBar*>().size(), 1);
}

TEST_F(Waits, ACloseDuringRegisterEndsTheProgramAfterItWithoutSpinning) {
    QSignalSpy quit(&window, &MainWindow::quit_requested);
    window.show();
    server.script.delay_ms = 1500;
    QTimer::singleShot(100, &window, [&] { window.close(); });
    const std::clock_t cpu_before = std::clock();
    QElapsedTimer wall;
    wall.start();
    click_register();
    const double cpu_ms = 1000.0 * double(std::clock() - cpu_before) / CLOCKS_PER_SEC;
    EXPECT_GE(wall.elapsed(), 1400);
    EXPECT_EQ(quit.count(), 0);  // not while Register waits
    EXPECT_EQ(root.messages->shown.size(), 1);
    settle();
    EXPECT_EQ(quit.count(), 1);
    EXPECT_FALSE(window.isVisible());
    // A wait that spins burns the whole second and a half; a real wait next to nothing.
    EXPECT_LT(cpu_ms, 0.5 * double(wall.elapsed())) << cpu_ms << " ms CPU";
}

TEST_F(Waits, ASecondRegisterDuringTheFirstIsIgnored) {
    QTimer::singleShot(150, &window, [&] { click_register(); });
    click_register();
    EXPECT_EQ(server.requests, 1);
    EXPECT_EQ(root.messages->shown.size(), 1);
}

#ifdef ORVEL_HAS_PTY
TEST_F(Waits, NothingIsBuiltAfterTheProgramQuits) {
    // A counter on a pty, so the data screen Register asks for would upload at once; with the
    // event loop ending, such a screen's waits would return at once for ever.
    PtyInstrument counter(PtyInstrument::Kind::Counter);
    ASSERT_TRUE(counter.start());
    ctx.ports =
        std::make_shared<FixedPortEnumerator>(QList<PortInfo>{{counter.port_name(), "pty"}});
    delete window.takeCentralWidget();
    new face2(&window, ctx);
    settle();
    window.findChild<QRadioButton*>("port_0")->setChecked(true);
    window.show();
    end_with_quit(window, *qApp);
    std::atomic<bool> done{false};
    std::thread watchdog([&done] {
        for (int i = 0; i < 600 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            std::fprintf(stderr, "the program did not end after its quit\n");
            std::abort();
        }
    });
    QTimer::singleShot(0, &window, [&] { click_register(); });
    QTimer::singleShot(100, &window, [&] { window.close(); });
    qApp->exec();
    done = true;
    watchdog.join();
    EXPECT_EQ(root.messages->shown.size(), 1);
    EXPECT_EQ(title(), "COM Port Setting");  // the data screen Register asked for never came
    EXPECT_EQ(counter.exchanges(), 0);
}
#endif

}  // namespace
