#pragma once

// Text forms used inside diagnostic lines: quoted strings with escapes,
// optional values as Some(...)/None, and floats that always show a fraction.

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform_macos/error.hpp"
#include "switcher_core/text.hpp"

namespace platform_macos::log_text {

// A quoted string with escapes, as error texts write them.
inline std::string quoted(std::string_view s) { return error::quoted(std::string(s)); }

inline std::string optional_quoted(const std::optional<std::string>& s) {
    return s ? "Some(" + log_text::quoted(*s) + ")" : std::string("None");
}

// 800 -> "800.0", 0.5 -> "0.5"; NaN and infinities as "NaN", "inf", "-inf".
inline std::string float_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    if (v == std::trunc(v) && std::fabs(v) < 1e16) {
        std::snprintf(buf, sizeof buf, "%.1f", v);
        return buf;
    }
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// One diagnostic line on standard error, written in one piece. Straight to
// the descriptor: the C library's stream lock would make a key thread wait for
// whichever thread is writing.
inline void emit(std::string line) {
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Empty after removing leading and trailing white space.
inline bool is_blank(std::string_view utf8) { return !switcher_core::text::has_non_white_space(utf8); }

// "[a, b, c]" of any range, each item written by `item`.
template <class Range, class Fn>
std::string bracketed(const Range& items, Fn item) {
    std::string out = "[";
    bool first = true;
    for (const auto& x : items) {
        if (!first) out += ", ";
        first = false;
        out += item(x);
    }
    out += "]";
    return out;
}

}  // namespace platform_macos::log_text
