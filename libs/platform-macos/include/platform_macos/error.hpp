#pragma once
// PlatformError: the error of every fallible operation of the platform layer.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace platform_macos::error {

class PlatformError {
public:
    enum class Kind { NotTrusted, Ax, UnknownTarget, ActivationFailed, EventTapFailed, SpaceSwitchFailed };

    static PlatformError not_trusted() { return PlatformError(Kind::NotTrusted); }
    static PlatformError ax(int32_t code) {
        PlatformError e(Kind::Ax);
        e.code_ = code;
        return e;
    }
    static PlatformError unknown_target(std::string id) {
        PlatformError e(Kind::UnknownTarget);
        e.target_ = std::move(id);
        return e;
    }
    static PlatformError activation_failed() { return PlatformError(Kind::ActivationFailed); }
    static PlatformError event_tap_failed() { return PlatformError(Kind::EventTapFailed); }
    static PlatformError space_switch_failed() { return PlatformError(Kind::SpaceSwitchFailed); }

    Kind kind() const { return kind_; }
    // The accessibility error code of an Ax error.
    int32_t code() const { return code_; }
    // The entry id of an UnknownTarget error.
    const std::string& target() const { return target_; }

    // The display text, as shown in log lines.
    std::string to_string() const;

    bool operator==(const PlatformError& other) const = default;

private:
    explicit PlatformError(Kind kind) : kind_(kind) {}
    Kind kind_;
    int32_t code_ = 0;
    std::string target_;
};

// Success, or the error that prevented it.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(PlatformError error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit on purpose

    static Status success() { return Status(); }
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const PlatformError& error() const { return error_; }
    // "Ok(())" or the error's display text.
    std::string to_string() const { return ok() ? "Ok(())" : error_.to_string(); }

private:
    PlatformError error_ = PlatformError::not_trusted();
    bool failed_ = false;
};

// `text` between double quotation marks, with the backslash escapes of a quoted string.
std::string quoted(const std::string& text);

// Writes the message as one line to standard error and ends the process: for
// what the layer cannot go on without (an object the system failed to make,
// a poisoned lock, a thread that did not start).
[[noreturn]] void fatal(std::string_view message);

}  // namespace platform_macos::error
