#pragma once

#include "enrolment/port_table.h"
#include "ui/app_context.h"

#include <QList>
#include <QObject>
#include <QStringList>

class MainWindow;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

// The settings screen. Lives as a child of its frame, so it dies with the frame.
class face2 : public QObject {
    Q_OBJECT
  public:
    // With a `problem`, the screen shows it instead of the form (the files need repair).
    face2(MainWindow* root, const AppContext& ctx, const QString& problem = {});
    QWidget* frame() const { return frame_; }

    void change3();
    void combobox_selected();
    void reset_set();
    void reg();

    // The value tables of the radio groups.
    static const QList<int> rates;
    static const QList<int> datas;
    static const QStringList bits;
    static const QStringList paritys;

  private:
    bool build_form();
    void rebuild();
    void show_error(const QString& text);

    MainWindow* master_;
    AppContext ctx_;
    QWidget* frame_;
    QString problem_;  // why the files could not be read, if they could not

    QList<PortEntry> ports_;
    QComboBox* Device = nullptr;
    QButtonGroup* var1 = nullptr;
    QButtonGroup* var2 = nullptr;
    QButtonGroup* var3 = nullptr;
    QButtonGroup* var4 = nullptr;
    QButtonGroup* var5 = nullptr;
    QLineEdit* E1 = nullptr;
    QLineEdit* E2 = nullptr;
    QLineEdit* E3 = nullptr;
    QLineEdit* unitinput = nullptr;
    QLabel* code_label_ = nullptr;  // shows `var`
};
