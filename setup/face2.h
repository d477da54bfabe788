#pragma once

#include "app/context.h"

#include <QObject>

class MainWindow;
class QWidget;

// The settings screen. Lives as a child of its frame, so it dies with the frame.
class face2 : public QObject {
    Q_OBJECT
public:
    face2(MainWindow* root, const AppContext& ctx);
    QWidget* frame() const { return frame_; }

    void change3();

private:
    MainWindow* master_;
    AppContext ctx_;
    QWidget* frame_;
};
