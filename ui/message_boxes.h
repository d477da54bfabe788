#pragma once

#include <QString>

class QWidget;

// Modal message boxes behind one seam, so tests can answer them instead of blocking.
class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
};

// For programs that run unattended (benchmarks, screenshots): nothing to show, nobody to click.
class SilentMessageBoxes : public MessageBoxes {
  public:
    void error(QWidget*, const QString&, const QString&) override {}
    void information(QWidget*, const QString&, const QString&) override {}
};

class QtMessageBoxes : public MessageBoxes {
  public:
    void error(QWidget* parent, const QString& title, const QString& text) override;
    void information(QWidget* parent, const QString& title, const QString& text) override;
};
