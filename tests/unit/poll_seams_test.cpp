// The poll's failure rows that a real port cannot be made to produce on demand.
#include "acquisition/poll_cycle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One scripted answer per operation; every call is recorded in order.
struct LineScript {
    // Each Status defaults to success; the read default is a reply line that the cycle decodes to
    // 100, as the cases below expect.
    Status discard_input, discard_output, write, close;
    Expected<QByteArray> read = QByteArray(":010302006496\r\n");
};

// Records each call's name in the shared list and returns the scripted result; open and apply
// always succeed and is_open always reports true, so only scripted steps can fail.
class FakeLine : public SerialLine {
  public:
    FakeLine(const LineScript& s, std::vector<std::string>& calls) : s_(s), calls_(calls) {}
    Status open(const QString&, int, int) override { return note("open", {}); }
    Status apply(const QString&, const QString&) override { return note("apply", {}); }
    bool is_open() const override { return true; }
    Status discard_input() override { return note("discard_input", s_.discard_input); }
    Status discard_output() override { return note("discard_output", s_.discard_output); }
    Status write(const QByteArray&, int, int) override { return note("write", s_.write); }
    // Records 'read' and returns the scripted reply or failure whatever the limits.
    Expected<QByteArray> read_line(const ReadLimits&) override {
        calls_.push_back("read");
        return s_.read;
    }
    Status close() override { return note("close", s_.close); }

  private:
    Status note(const char* what, Status result) {
        calls_.push_back(what);
        return result;
    }
    LineScript s_;
    std::vector<std::string>& calls_;
};

// Hands each new line a copy of the current script, so edits made afterwards do not reach it;
// every line appends to the one calls list.
class FakePorts : public SerialPorts {
  public:
    std::unique_ptr<SerialLine> line() override {
        return std::make_unique<FakeLine>(script, calls);
    }
    LineScript script;
    std::vector<std::string> calls;
};

// Records each requested URL; while up is false every get fails with a connection message,
// otherwise it answers 200 OK.
class FakeHttp : public HttpTransport {
  public:
    Expected<Answer> get(const QByteArray& url, const Limits&) override {
        urls.push_back(url);
        if (!up) {
            return Expected<Answer>::failure(
                "Failed to connect to hub port 80: Connection refused");
        }
        return Answer{200, "OK", false};
    }
    std::vector<QByteArray> urls;
    bool up = true;
};

// A slot that is polled: it needs both a real port name and a non-empty regcode, as the first test
// shows.
DeviceSettings counter() {
    DeviceSettings s;
    s.comport = "COM3";
    s.baudrate = 9600;
    s.databit = 8;
    s.stopbits = "1";
    s.parity = "none";
    s.zero_command = "R";
    s.command = ":010300000001FB";
    s.regcode = "57";
    return s;
}

// Bundles the fakes, a temporary log folder and the recorded pauses; cycle() wires them into a
// PollCycle whose second slot is empty.
struct Rig {
    std::shared_ptr<FakePorts> ports = std::make_shared<FakePorts>();
    std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
    QTemporaryDir dir;
    std::vector<int> pauses;

    // The clock's date picks the day's log file name; nowtime below is a separate string heading
    // each entry, so the two need not agree.
    std::function<QDateTime()> clock = [] { return QDateTime(QDate(2024, 3, 5), QTime(9, 0)); };

    PollCycle cycle(const DeviceSettings& slot = counter()) {
        PollEnv env;
        env.endpoints.rest_server2 = "hub/orvel/Orvel.aspx";
        env.endpoints.rest_server3 = "hub";
        env.log_dir = dir.path() + "/";
        env.nowtime = "2024-03-05 14:07:09";
        env.serial = ports;
        env.http = http;
        // The env calls back into the Rig instead of copying its members, so the Rig must outlive
        // the cycle and a replaced clock takes effect at once.
        env.clock = [this] { return clock(); };
        // Pauses are recorded instead of slept, so the tests run at once and can assert the waits.
        env.pause = [this](int ms) { pauses.push_back(ms); };
        return PollCycle(env, {slot, std::nullopt});
    }
    // Reads the log file for the fixed clock's day, or empty if none was written.
    QByteArray log() const {
        QFile f(dir.path() + "/2024-03-05_error.log");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

Status fails(const char* why) {
    return Status::failure(why);
}

// A port without a code, or a code with port NONE: across two runs the slot is never opened or
// uploaded and shows 'Not Registered'.
TEST(PollSeams, ASlotNeedsBothAPortAndACodeToBePolled) {
    const struct {
        const char* name;
        const char* comport;
        const char* regcode;
    } cases[] = {{"port_without_code", "COM3", ""}, {"code_without_port", "NONE", "57"}};
    for (const auto& c : cases) {
        Rig rig;
        DeviceSettings slot = counter();
        slot.comport = c.comport;
        slot.regcode = c.regcode;
        PollCycle cycle = rig.cycle(slot);
        cycle.run();
        cycle.run();
        EXPECT_TRUE(rig.ports->calls.empty()) << c.name;
        EXPECT_TRUE(rig.http->urls.empty()) << c.name;
        EXPECT_EQ(cycle.slot(0).readvalue, "Not Registered") << c.name;
    }
}

// Both exchange steps fail, so each run logs; the clock crosses midnight between runs, splitting
// the entries across two day files while both keep the cycle's nowtime.
TEST(PollSeams, TheDayFileFollowsTheClockAcrossMidnight) {
    Rig rig;
    rig.ports->script.read = Expected<QByteArray>::failure("read failed");
    rig.ports->script.write = fails("cannot write to COM3: EIO");
    QList<QDateTime> times = {QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59, 900)),
                              QDateTime(QDate(2024, 3, 6), QTime(0, 0, 0, 100))};
    int next = 0;
    // Reads next by reference and clamps it to the last time, so setting next between runs moves
    // the clock.
    rig.clock = [&] { return times[std::min(next, int(times.size()) - 1)]; };
    PollCycle cycle = rig.cycle();
    cycle.run();
    next = 1;
    cycle.run();
    QFile before(rig.dir.path() + "/2024-03-05_error.log");
    QFile after(rig.dir.path() + "/2024-03-06_error.log");
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    const QByteArray first = before.readAll();
    const QByteArray second = after.readAll();
    // Each run's entries in the file of its own day, all with the one start time.
    EXPECT_GE(first.count("2024-03-05 14:07:09 COM3"), 1) << first.toStdString();
    EXPECT_EQ(second.count("2024-03-05 14:07:09 COM3"), first.count("2024-03-05 14:07:09 COM3"))
        << second.toStdString();
}

// Failures before the read are logged under the plain header and the reply is still decoded to
// 100. A failed discard_input skips discard_output and write, and a failed discard_output skips
// write. A failed close fails the poll: readvalue keeps the raw reply, the entry gets the '2 '
// prefix with the error wrapped in its kind, and a 3000 ms pause follows.
TEST(PollSeams, FailuresOfTheExchangeTakeTheirRows) {
    const QByteArray head = "2024-03-05 14:07:09 COM3 9600 :010300000001FB R";
    const struct {
        const char* name;
        LineScript script;
        std::vector<std::string> calls;
        const char* rowdata;
        const char* readvalue;
        QByteArray entry;  // the whole log, line ends as written
        std::vector<int> pauses;
    } cases[] = {
        {"discard_input_fails_the_read_goes_on",
         {fails("cannot discard pending input of COM3: EIO"), {}, {}, {}},
         {"open", "apply", "discard_input", "read", "close"},
         "row data:b':010302006496\\r\\n'",
         "100",
         head + "\n" + "cannot discard pending input of COM3: EIO\n\n",
         {}},
        {"discard_output_fails",
         {{}, fails("cannot discard pending output of COM3: EIO"), {}, {}},
         {"open", "apply", "discard_input", "discard_output", "read", "close"},
         "row data:b':010302006496\\r\\n'",
         "100",
         head + "\n" + "cannot discard pending output of COM3: EIO\n\n",
         {}},
        {"write_fails",
         {{}, {}, fails("cannot write to COM3: the port took no data"), {}},
         {"open", "apply", "discard_input", "discard_output", "write", "read", "close"},
         "row data:b':010302006496\\r\\n'",
         "100",
         head + "\n" + "cannot write to COM3: the port took no data\n\n",
         {}},
        {"close_fails_the_poll_fails",
         {{}, {}, {}, fails("cannot close COM3: EIO")},
         {"open", "apply", "discard_input", "discard_output", "write", "read", "close"},
         "row data:b':010302006496\\r\\n'",
         "b':010302006496\\r\\n'",
         "2 " + head + "\n" + "SerialPortError('cannot close COM3: EIO')\n\n",
         {3000}},
    };
    // A fresh Rig per case, so calls, pauses and the log start empty.
    for (const auto& c : cases) {
        Rig run;
        run.ports->script = c.script;
        PollCycle cycle = run.cycle();
        cycle.run();
        EXPECT_EQ(run.ports->calls, c.calls) << c.name;
        EXPECT_EQ(cycle.slot(0).rowdata, c.rowdata) << c.name;
        EXPECT_EQ(cycle.slot(0).readvalue, c.readvalue) << c.name;
        QByteArray log = run.log();
        // Line ends are normalized so the expected entries can use plain LF whatever line end the
        // log writer uses.
        log.replace("\r\n", "\n");
        EXPECT_EQ(log, c.entry) << c.name;
        EXPECT_EQ(run.pauses, c.pauses) << c.name;
    }
}

// A read failure sets rowdata to the no_return form and, unlike the other exchange failures, adds
// no log entry of its own.
TEST(PollSeams, AFailedReadIsNoReturnAndWritesNoSerialEntry) {
    Rig run;
    run.ports->script.read = Expected<QByteArray>::failure("cannot read from COM3: EIO");
    PollCycle cycle = run.cycle();
    cycle.run();
    EXPECT_EQ(cycle.slot(0).rowdata, "row data:no_return");
    EXPECT_FALSE(run.log().contains("cannot read")) << run.log().toStdString();
}

// With the primary endpoint down, one request is made and one unprefixed event is logged. The
// connection error becomes last_error and the primary upload is marked owed, while the reading
// itself stays 100.
TEST(PollSeams, AFailedUploadIsLoggedAndReported) {
    Rig run;
    run.http->up = false;
    PollCycle cycle = run.cycle();
    std::vector<LogEvent> events;
    // Set before run so that the upload failure's event is collected.
    cycle.on_log = [&](const LogEvent& e) { events.push_back(e); };
    cycle.run();
    ASSERT_EQ(run.http->urls.size(), 1u);  // no secondary while the primary fails
    EXPECT_EQ(run.http->urls[0], "http://hub/orvel/Orvel.aspx?type=SP_POST_ORVEL&ID=57&XVALUE=100");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].prefix, LogPrefix::None);
    EXPECT_EQ(cycle.slot(0).last_error, "Failed to connect to hub port 80: Connection refused");
    EXPECT_TRUE(cycle.slot(0).upload.primary_owed);
    EXPECT_EQ(cycle.slot(0).readvalue, "100");
}

}  // namespace
