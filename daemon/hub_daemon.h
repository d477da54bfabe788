#pragma once

#include "acquisition/poll_cycle.h"
#include "config/root_paths.h"
#include "platform/run_guard.h"

#include <QLockFile>
#include <QObject>
#include <QString>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>

class QLocalServer;
class QTimer;

// The gateway without a screen: the data screen's poll cycle every 500 ms after each run,
// one journal line per event on `report`, and its state for `--status` on a local socket.
class HubDaemon : public QObject {
    Q_OBJECT
  public:
    struct Setup {
        RootPaths paths;
        Endpoints endpoints;
        Timing timing;
        QString nowtime;
        std::shared_ptr<SerialPorts> serial;
        std::shared_ptr<HttpTransport> http;
        QString status_name;  // the local socket `--status` asks
        std::FILE* report = stderr;
    };

    explicit HubDaemon(Setup setup);
    ~HubDaemon() override;

    // Reads the configuration, opens the status socket and starts polling.
    Status start();
    // Ends after the run under way, with the ports closed.
    void stop();
    // Reads the configuration and the endpoints again before the next run.
    void reload();

    QString status_text() const;
    int runs() const { return runs_; }

  signals:
    void stopped();

  private:
    using Slots = std::array<std::optional<DeviceSettings>, 2>;
    Expected<Slots> read_settings() const;
    void begin(const Slots& settings);
    void run_once();
    void say(const QString& line) const;
    void note_run();

    Setup setup_;
    RunGuard guard_;
    QTimer* timer_;
    QLocalServer* server_;
    std::unique_ptr<PollCycle> cycle_;
    bool stopping_ = false;
    bool reload_pending_ = false;
    int runs_ = 0;
    QDateTime started_;
    // What was last said of each slot's polls and uploads, so a lasting fault is one line, not
    // one a poll: a poll failure of the same kind, or any upload failure, until it clears.
    std::array<QString, 2> said_;
    std::array<bool, 2> upload_said_{};
    std::unique_ptr<class QLockFile> root_lock_;
};

// The local socket's name for a root folder: one daemon per root.
QString status_socket_name(const QString& root);

// Asks the daemon of `root` for its state and prints it; 1 when none is running.
int print_daemon_status(const QString& root, std::FILE* out, std::FILE* err);
