// The platform's serial line against a pseudo-terminal.
#include "platform/serial_line.h"
#include "fixtures/tty_settings.h"
#include "pty_instrument.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(SerialLine, SettingsAsTheDeviceHoldsThem) {
    // A pseudo-terminal keeps speed and stop bits. Linux forces its data bits to 8 and refuses
    // the parity flag (EINVAL), so parity is tried here only as texts the line leaves alone.
    const struct {
        int baudrate;
        int databits;
        const char* parity;
        const char* stopbits;
        bool two_stop_bits;
    } cases[] = {
        {9600, 8, "none", "1", false},  {4800, 7, "none", "2", true}, {19200, 8, "", "1", false},
        {115200, 5, "mark", "2", true},  // unknown parity: left as it was
        {1200, 6, "none", "3", false},   // unknown stop bits: left as opened (one)
    };
    PtyInstrument pty(PtyInstrument::Kind::Counter);
    ASSERT_TRUE(pty.start());
    auto ports = system_serial_ports();
    for (const auto& c : cases) {
        auto line = ports->line();
        ASSERT_TRUE(line->open(pty.port_name(), c.baudrate, c.databits).ok()) << c.baudrate;
        const Status applied = line->apply(c.parity, c.stopbits);
        ASSERT_TRUE(applied.ok()) << c.parity << " " << c.stopbits << ": "
                                  << applied.error().toStdString();
        const TtySettings t = read_tty_settings(pty.port_name());
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.baudrate, c.baudrate);
        EXPECT_EQ(t.databits, 8);
        EXPECT_EQ(t.two_stop_bits, c.two_stop_bits) << c.stopbits;
        EXPECT_TRUE(line->close().ok());
    }
    // Settings no line can have fail with a reason.
    for (const char* bits : {"0", "1.5"}) {
        auto line = ports->line();
        ASSERT_TRUE(line->open(pty.port_name(), 9600, 8).ok());
        const Status st = line->apply("none", bits);
        EXPECT_FALSE(st.ok()) << bits;
        EXPECT_TRUE(st.error().contains(QStringLiteral("%1 stop bits").arg(bits)))
            << st.error().toStdString();
    }
    auto line = ports->line();
    EXPECT_FALSE(line->open(pty.port_name(), 12345, 8).ok());
    EXPECT_FALSE(line->open(pty.port_name(), 9600, 9).ok());
    EXPECT_FALSE(line->open("/nonexistent/tty", 9600, 8).ok());
}

TEST(SerialLine, PendingInputIsDiscardedBeforeTheCommand) {
    PtyInstrument pty(PtyInstrument::Kind::Counter);
    pty.set_register(100);
    ASSERT_TRUE(pty.start());
    auto line = system_serial_ports()->line();
    ASSERT_TRUE(line->open(pty.port_name(), 9600, 8).ok());
    pty.send(":0103020999XX\r\n");  // an answer nobody asked for
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 50)
        QCoreApplication::processEvents();
    ASSERT_TRUE(line->discard_input().ok());
    ASSERT_TRUE(line->discard_output().ok());
    ASSERT_TRUE(line->write(":010300000001FB\r\n", 1000).ok());
    auto answer = line->read_line({500, 2000, 4096, 0});
    ASSERT_TRUE(answer.ok()) << answer.error().toStdString();
    EXPECT_EQ(*answer, PtyInstrument::counter_reply(":010300000001FB", 100));
}

TEST(SerialLine, ATricklingInstrumentIsCutAtTheWholeReadBound) {
    PtyInstrument pty(PtyInstrument::Kind::Counter);
    ASSERT_TRUE(pty.start());
    auto line = system_serial_ports()->line();
    ASSERT_TRUE(line->open(pty.port_name(), 9600, 8).ok());
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] { pty.send("x"); });
    trickle.start(50);  // always within the gap, never a line end
    QElapsedTimer clock;
    clock.start();
    auto got = line->read_line({300, 1000, 4096, 0});
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(got.ok());
    EXPECT_GE(elapsed, 1000);
    EXPECT_LT(elapsed, 3000);
    EXPECT_GE(got->size(), 5);
    EXPECT_EQ(got->count('x'), got->size());
}

}  // namespace
