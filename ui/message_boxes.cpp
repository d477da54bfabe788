/*
 * Shows a modal Qt message box for each MessageBoxes entry. Both entries go through one helper
 * that differs only in the icon, and each call blocks until the user closes the box.
 */
#include "ui/message_boxes.h"

#include <QMessageBox>

namespace {
void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);  // messages may quote outside data
    box.exec();
}
}  // namespace

void QtMessageBoxes::error(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Critical, title, text);
}

void QtMessageBoxes::information(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Information, title, text);
}
