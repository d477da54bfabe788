#pragma once

#include "acquisition/poll_cycle.h"
#include "ui/app_context.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <memory>

class MainWindow;
class QLabel;
class QTimer;
class QWidget;

// The data screen. Lives as a child of its frame, so it, its poll cycle and its timer die
// with the frame. It shows what the cycle publishes on the slot panels.
class face3 : public QObject, public PollSink {
    Q_OBJECT
  public:
    face3(MainWindow* root, const AppContext& ctx);
    ~face3() override;
    QWidget* frame() const { return frame_; }

    void change2();
    // One run of the poll cycle; schedules the next as its last action.
    void refreshText();

    const SlotState& slot(int index) const { return cycle_->slot(index); }
    int polls_done() const { return cycle_ ? cycle_->polls_done() : 0; }

    void rowdata(int slot, const QString& text) override;
    void readvalue(int slot, const QString& text) override;

  private:
    void build_panels(const std::array<std::optional<DeviceSettings>, 2>& settings);

    MainWindow* master_;
    AppContext ctx_;
    QWidget* frame_;
    QTimer* timer_ = nullptr;
    // "on" shows the connection-error panel instead of the slot's labels.
    std::array<QString, kSlotCapacity> error_connect_;
    std::array<QPointer<QLabel>, kSlotCapacity> rowdata_;
    std::array<QPointer<QLabel>, kSlotCapacity> readvalue_;
    std::unique_ptr<PollCycle> cycle_;
};
