#pragma once

#include <QString>

#include <variant>

// What one poll of one slot produces: a whole number (counter) or a text (everything else).
// A number never equals a text, even when their text forms agree.
class Reading {
  public:
    Reading() : value_(qint64{0}) {}
    static Reading number(qint64 n) { return Reading(n); }
    static Reading text(QString t) { return Reading(std::move(t)); }

    bool is_number() const { return std::holds_alternative<qint64>(value_); }
    bool is_text() const { return !is_number(); }
    qint64 as_number() const { return std::get<qint64>(value_); }
    const QString& as_text() const { return std::get<QString>(value_); }

    // Decimal digits for a number (with '-' when negative), the text unchanged otherwise.
    QString text_form() const { return is_number() ? QString::number(as_number()) : as_text(); }

    friend bool operator==(const Reading& a, const Reading& b) { return a.value_ == b.value_; }

  private:
    explicit Reading(qint64 n) : value_(n) {}
    explicit Reading(QString t) : value_(std::move(t)) {}
    std::variant<qint64, QString> value_;
};
