#pragma once

#include "acquisition/poll_cycle.h"
#include "app/context.h"

#include <QObject>

#include <array>
#include <memory>

class MainWindow;
class QTimer;
class QWidget;

// The data screen. Lives as a child of its frame, so it and its poll timer die with the frame.
class face3 : public QObject {
    Q_OBJECT
  public:
    face3(MainWindow* root, const AppContext& ctx);
    ~face3() override;
    QWidget* frame() const { return frame_; }

    void change2();
    // One run of the poll cycle; schedules the next as its last action.
    void refreshText();

    const SlotRuntime& slot(int index) const { return runtime_[index]; }
    int polls_done() const { return cycle_ ? cycle_->polls_done() : 0; }

  private:
    void build_panels(const std::array<std::optional<DeviceSettings>, 2>& settings);

    MainWindow* master_;
    AppContext ctx_;
    QWidget* frame_;
    QTimer* timer_ = nullptr;
    std::array<SlotRuntime, kSlotCapacity> runtime_;
    std::unique_ptr<PollCycle> cycle_;
};
