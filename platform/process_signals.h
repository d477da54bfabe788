#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// SIGTERM/SIGINT and SIGHUP delivered on the event loop, where it is safe to act on them.
// On platforms without these signals nothing is ever emitted.
class ProcessSignals : public QObject {
    Q_OBJECT
  public:
    explicit ProcessSignals(QObject* parent = nullptr);
    ~ProcessSignals() override;

  signals:
    void terminate_requested();
    void reload_requested();

  private:
    void drain();
    std::unique_ptr<QSocketNotifier> notifier_;
};
