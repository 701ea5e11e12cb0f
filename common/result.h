// Errors as values: every layer answers a Status or a Result<T>, never throws across a boundary.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tovi {

struct Error {
    std::string message;
};

// Success, or the text of what went wrong.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error e) : error_(std::move(e.message)) {}  // NOLINT: implicit by design

    static Status Ok() { return {}; }
    static Status Fail(std::string message) { return Status(Error{std::move(message)}); }

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Empty when ok.
    const std::string& message() const {
        static const std::string none;
        return error_ ? *error_ : none;
    }

private:
    std::optional<std::string> error_;
};

// A value, or the text of what went wrong.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT: implicit by design

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // Empty when ok.
    const std::string& error() const {
        static const std::string none;
        return ok() ? none : std::get<1>(v_).message;
    }
    Status status() const { return ok() ? Status::Ok() : Status::Fail(error()); }

private:
    std::variant<T, Error> v_;
};

}  // namespace tovi
