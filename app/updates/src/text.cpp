/*
 * Provides strict parsing of unsigned decimal text, with no signs or spaces allowed, and the
 * system's message for an error number.
 */
#include "text.hpp"

#include <system_error>

namespace updates::detail {

std::optional<uint64_t> parse_decimal(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, as the product could already wrap. With a limit of 255 and
        // digit 6, value may be at most 24.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string os_error_text(int error_number) { return std::system_category().message(error_number); }

}  // namespace updates::detail
