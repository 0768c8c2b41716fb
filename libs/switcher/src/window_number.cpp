/*
 * Reads a window id as an unsigned 32-bit decimal number, allowing one leading plus sign.
 */
#include "switcher/window_number.hpp"

#include <charconv>
#include <system_error>

namespace switcher::window_number {

std::optional<std::uint32_t> parse(std::string_view id) {
    if (!id.empty() && id.front() == '+') id.remove_prefix(1);
    // from_chars alone would take a leading minus sign.
    if (id.empty() || id.front() < '0' || id.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    // "4294967296" fails by overflow and "12a" because parsing stops before the end.
    if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
    return value;
}

}  // namespace switcher::window_number
