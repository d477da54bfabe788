/*
 * Holds either a value or an error message. The value constructor is implicit, so a function
 * returning Expected<T> can return a T directly. failure() goes through a private constructor
 * tagged by an int, so an error can't be taken for a value even when T is QString. Status does the
 * same with a flag and no value.
 */
#pragma once

#include <QString>

#include <optional>
#include <utility>

// A value or a readable error message; C++20 has no std::expected yet.
template <typename T>
class Expected {
  public:
    Expected(T value) : value_(std::move(value)) {}
    static Expected failure(QString message) { return Expected(std::move(message), 0); }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Requires ok(); on a failure the optional is empty.
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T& operator*() const& { return *value_; }
    const T* operator->() const { return &*value_; }
    T* operator->() { return &*value_; }
    const QString& error() const { return error_; }

  private:
    Expected(QString message, int) : error_(std::move(message)) {}
    std::optional<T> value_;
    QString error_;
};

// The same for operations that give nothing back.
class Status {
  public:
    Status() = default;
    static Status failure(QString message) {
        Status s;
        s.failed_ = true;
        s.error_ = std::move(message);
        return s;
    }
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const QString& error() const { return error_; }

  private:
    // A flag rather than an empty message marks failure, so failure with an empty message still
    // fails.
    bool failed_ = false;
    QString error_;
};
