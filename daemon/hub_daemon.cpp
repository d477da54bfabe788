/*
 * Runs the gateway as a background process: start takes a lock file and the status socket for its
 * root, builds a PollCycle from the configuration and runs it, and a single-shot timer starts the
 * next run only after each one ends. Events from the cycle become journal lines written through
 * say, with repeated failures folded into one line until they clear, which note_run tracks after
 * every run. reload only sets a flag that the next run acts on, and stop waits for the run under
 * way through a RunGuard before closing the socket and emitting stopped. print_daemon_status is
 * the client side, reading whatever the daemon writes.
 */
#include "daemon/hub_daemon.h"

#include "acquisition/error_log.h"
#include "config/ini_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace {

QString slot_name(int index) {
    return device_list.value(index);
}

// Describes what the slot still has to upload; the wait is clamped at 0, so a retry already due
// shows 0.0 s, and one 1500 ms ahead shows 1.5 s.
QString owed_text(const UploadState& u, qint64 now_ms) {
    if (!u.primary_owed && !u.secondary_owed) {
        return QStringLiteral("nothing");
    }
    QString what = u.primary_owed && u.secondary_owed ? QStringLiteral("primary and secondary")
                   : u.primary_owed                   ? QStringLiteral("primary")
                                                      : QStringLiteral("secondary");
    const qint64 wait = std::max<qint64>(0, u.next_try_ms - now_ms);
    return QStringLiteral("%1 the reading %2 (next try in %3 s)")
        .arg(what, u.pre_getvalue.text_form())
        .arg(double(wait) / 1000.0, 0, 'f', 1);
}

}  // namespace

QString status_socket_name(const QString& root) {
    // The root is cleaned first, so "/a/b/" and "/a/b" share a name; the first 12 hex digits of
    // its SHA-1 keep the name short and the same across runs for one root.
    const QByteArray id =
        QCryptographicHash::hash(QDir::cleanPath(root).toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(12);
    const QString base = QStringLiteral("orvel-hub-") + QString::fromLatin1(id);
#ifdef Q_OS_WIN
    return base;  // a named pipe
#else
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/') +
           base;
#endif
}

HubDaemon::HubDaemon(Setup setup)
    : setup_(std::move(setup)), timer_(new QTimer(this)), server_(new QLocalServer(this)) {
    // Single-shot: run_once starts it again after each run, so the interval counts from the end of
    // a run and runs never overlap.
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &HubDaemon::run_once);
    // Only the same user may ask.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // Each client is sent the whole status text at once and then disconnected; the socket
        // deletes itself on disconnect.
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            peer->write(status_text().toUtf8());
            peer->disconnectFromServer();
        }
    });
}

HubDaemon::~HubDaemon() = default;

void HubDaemon::say(const QString& line) const {
    std::fprintf(setup_.report, "orvel-hubd: %s\n", line.toLocal8Bit().constData());
    // Flushed at once so the journal shows each line as it happens, not when a buffer fills.
    std::fflush(setup_.report);
}

Expected<HubDaemon::Slots> HubDaemon::read_settings() const {
    auto store = IniStore::load(setup_.paths.config_path());
    if (!store) {
        return Expected<Slots>::failure(store.error());
    }
    return read_slot_settings(*store, true);
}

Status HubDaemon::start() {
    auto settings = read_settings();
    if (!settings) {
        return Status::failure(settings.error());
    }
    // One gateway per root folder: two would poll the same ports and upload every reading twice.
    root_lock_ =
        std::make_unique<QLockFile>(setup_.paths.path(QStringLiteral("ORVEL_set/orvel-hubd.lock")));
    root_lock_->setStaleLockTime(0);
    // tryLock(0) returns at once instead of waiting for the other holder.
    if (!root_lock_->tryLock(0)) {
        return Status::failure(QStringLiteral("another orvel-hubd already serves %1 (%2)")
                                   .arg(setup_.paths.root, root_lock_->fileName()));
    }
    {
        // Even with the lock taken, a daemon that answers on the status name counts as running,
        // and its socket must not be removed below.
        QLocalSocket probe;
        probe.connectToServer(setup_.status_name);
        if (probe.waitForConnected(500)) {
            return Status::failure(
                QStringLiteral("another orvel-hubd already serves %1").arg(setup_.paths.root));
        }
    }
    // Only reached when no daemon answered, so removing the name cannot take a live daemon's
    // socket.
    QLocalServer::removeServer(setup_.status_name);  // a socket left by a crash
    if (!server_->listen(setup_.status_name)) {
        return Status::failure(QStringLiteral("cannot open the status socket %1: %2")
                                   .arg(setup_.status_name, server_->errorString()));
    }
    started_ = QDateTime::currentDateTime();
    say(QStringLiteral("started on %1").arg(setup_.paths.root));
    begin(*settings);
    run_once();
    return {};
}

void HubDaemon::begin(const Slots& settings) {
    PollEnv env;
    env.endpoints = setup_.endpoints;
    env.timing = setup_.timing;
    env.log_dir = setup_.paths.error_log_dir();
    env.nowtime = setup_.nowtime;
    env.serial = setup_.serial;
    env.http = setup_.http;
    // A new PollCycle replaces the old one together with its slot state.
    cycle_ = std::make_unique<PollCycle>(env, settings);
    cycle_->on_log = [this](const LogEvent& e) {
        const QString head = slot_name(e.slot) + QStringLiteral(": ");
        switch (e.prefix) {
            case LogPrefix::PortReset:
                say(head + QStringLiteral("port reset failed: ") + e.text);
                break;
            case LogPrefix::PollFailed: {
                // Said when it starts or its kind changes (the text quotes what arrived, which
                // may differ every time); said_ clears when a poll succeeds.
                const QString kind = e.text.section(QLatin1Char('('), 0, 0);
                if (said_[e.slot] != kind) {
                    said_[e.slot] = kind;
                    say(head + QStringLiteral("poll failed: ") + e.text);
                }
                break;
            }
            case LogPrefix::None:
                // Failures to discard or write are said every time; any other text here is an
                // upload failure, said once until note_run sees nothing owed.
                if (e.text.startsWith(QLatin1String("cannot discard")) ||
                    e.text.startsWith(QLatin1String("cannot write"))) {
                    say(head + e.text);
                } else if (!upload_said_[e.slot]) {
                    upload_said_[e.slot] = true;
                    say(head + QStringLiteral("upload failed, kept to send again: ") + e.text);
                }
                break;
        }
    };
    cycle_->on_port_reset = [this](int slot) {
        say(slot_name(slot) + QStringLiteral(": port reset after 100 equal readings"));
    };
    // The fold-up state starts empty for the new cycle, so a fault still present is said once
    // more.
    said_ = {};
    upload_said_ = {};
    int polled = 0;
    for (int i = 0; i < 2; ++i) {
        if (!settings[i]) {
            say(slot_name(i) + QStringLiteral(": no section in the configuration, not polled"));
        } else if (PollCycle::eligible(*settings[i])) {
            ++polled;
            say(QStringLiteral("%1: polling %2 as code %3")
                    .arg(slot_name(i), settings[i]->comport, settings[i]->regcode));
        } else {
            say(slot_name(i) + QStringLiteral(": not polled, it has no port or no code"));
        }
    }
    if (polled == 0) {
        say(
            QStringLiteral("no slot is enrolled: nothing to poll until the configuration "
                           "changes (SIGHUP reads it again)"));
    }
}

void HubDaemon::note_run() {
    ++runs_;
    for (int i = 0; i < 2; ++i) {
        const SlotState& s = cycle_->slot(i);
        // A slot whose last poll succeeded drops its remembered kind, so its next failure is said
        // again.
        if (!s.last_poll_failed && !said_[i].isEmpty()) {
            said_[i].clear();
            say(slot_name(i) + QStringLiteral(": polls again"));
        }
        if (upload_said_[i] && !s.upload.primary_owed && !s.upload.secondary_owed) {
            upload_said_[i] = false;
            say(slot_name(i) + QStringLiteral(": uploads go through again"));
        }
    }
}

void HubDaemon::run_once() {
    if (stopping_) {
        return;
    }
    // The flag is taken at the start of a run, so a reload waits at most one interval. Both files
    // are read before either is used, and a failure of either keeps the current cycle and
    // endpoints.
    if (reload_pending_) {
        reload_pending_ = false;
        auto endpoints = load_endpoints(setup_.paths.endpoints_path(), built_in_endpoints());
        auto settings = read_settings();
        if (!endpoints) {
            say(QStringLiteral("endpoints unreadable, polling as before: ") + endpoints.error());
        } else if (!settings) {
            say(QStringLiteral("configuration unreadable, polling as before: ") + settings.error());
        } else {
            setup_.endpoints = *endpoints;
            say(QStringLiteral("configuration and endpoints read again"));
            begin(*settings);
        }
    }
    {
        // The scope marks the run as under way in guard_, which stop relies on to wait.
        RunGuard::Scope waiting(guard_);
        cycle_->run();
    }
    note_run();
    // stop may have been called from an event handled during the run; then no further run is
    // scheduled.
    if (!stopping_) {
        timer_->start(setup_.timing.poll_interval_ms);
    }
}

void HubDaemon::stop() {
    if (stopping_) {
        return;
    }
    stopping_ = true;
    timer_->stop();
    // Ending the event loop during a run would make its waits return at once.
    guard_.when_idle([this] {
        server_->close();
        say(QStringLiteral("stopped"));
        emit stopped();
    });
}

void HubDaemon::reload() {
    reload_pending_ = true;
}

// Runs from the socket handler; before begin has built a cycle, only the heading line is given.
QString HubDaemon::status_text() const {
    QString out =
        QStringLiteral("orvel-hubd on %1, running since %2, %3 runs\n")
            .arg(setup_.paths.root, started_.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
            .arg(runs_);
    if (!cycle_) {
        return out;
    }
    const qint64 now = cycle_->now_ms();
    for (int i = 0; i < 2; ++i) {
        const auto& settings = cycle_->settings(i);
        const SlotState& s = cycle_->slot(i);
        if (!settings || !PollCycle::eligible(*settings)) {
            out += slot_name(i) + QStringLiteral(": not polled\n");
            continue;
        }
        out += QStringLiteral("%1: port %2, code %3\n")
                   .arg(slot_name(i), settings->comport, settings->regcode);
        // A slot that has never read a value shows "none yet".
        out += QStringLiteral("  last reading: %1 at %2\n")
                   .arg(s.readvalue.isNull() ? QStringLiteral("none yet") : s.readvalue,
                        s.last_poll.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        out += QStringLiteral("  owed: %1\n").arg(owed_text(s.upload, now));
        out += QStringLiteral("  last error: %1\n")
                   .arg(s.last_error.isEmpty() ? QStringLiteral("none") : s.last_error);
    }
    return out;
}

int print_daemon_status(const QString& root, std::FILE* out, std::FILE* err) {
    QLocalSocket socket;
    socket.connectToServer(status_socket_name(root));
    if (!socket.waitForConnected(2000)) {
        std::fprintf(err, "orvel-hubd is not running for %s\n", root.toLocal8Bit().constData());
        return 1;
    }
    QByteArray text;
    // Reads until the daemon has closed and all data is taken, or until 2 s pass with nothing new,
    // since the daemon disconnects right after writing.
    while (socket.state() == QLocalSocket::ConnectedState || socket.bytesAvailable() > 0) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(2000)) {
            break;
        }
        text += socket.readAll();
    }
    std::fputs(text.constData(), out);
    return 0;
}
