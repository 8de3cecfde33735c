#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace ql {

// Why something failed, as one sentence for the user (status line, alert, tool result).
struct Failure {
    QString text;
};

// A value, or the failure that stands in its place. Failures across core travel as this type,
// never as exceptions or side channels, so that each ends as text for the user.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : error_(std::move(failure.text)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T& operator*() const& { return *value_; }
    T& operator*() & { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    const T* operator->() const { return &*value_; }
    T* operator->() { return &*value_; }

    // The failure's text; empty on success.
    const QString& error() const { return error_; }

private:
    std::optional<T> value_;
    QString error_;
};

// Success without a value, or a failure.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : error_(std::move(failure.text)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const QString& error() const { return error_; }

private:
    QString error_;
    bool failed_ = false;
};

} // namespace ql
