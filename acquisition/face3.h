#pragma once

#include "app/context.h"

#include <QObject>

class MainWindow;
class QWidget;

// The data screen. Lives as a child of its frame, so it and its poll timer die with the frame.
class face3 : public QObject {
    Q_OBJECT
public:
    face3(MainWindow* root, const AppContext& ctx);
    QWidget* frame() const { return frame_; }

    void change2();

private:
    MainWindow* master_;
    AppContext ctx_;
    QWidget* frame_;
};
