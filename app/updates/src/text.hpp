#pragma once
// Text helpers shared by the modules of this library; Unicode goes through the
// switcher core's one implementation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "switcher_core/text.hpp"

namespace updates::detail {

// Whether the bytes are well-formed UTF-8.
inline bool is_utf8(std::string_view text) { return switcher_core::text::sanitize_utf8(text) == text; }

// The text without Unicode white space at either end.
inline std::string_view trim_white_space(std::string_view text) { return switcher_core::text::trim_white_space(text); }

// A number of ASCII digits only (leading zeros allowed) that fits 64 bits.
std::optional<uint64_t> parse_decimal(std::string_view digits);

// The operating system's text for an error number.
std::string os_error_text(int error_number);

}  // namespace updates::detail
