// The Unicode helpers on arbitrary bytes: decoding always advances, output
// is well-formed UTF-8, and natural order is a consistent comparison.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "switcher_core/text.hpp"

using namespace switcher_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    // An odd byte goes to b: 5 bytes split into 2 and 3.
    const std::string_view a = all.substr(0, size / 2);
    const std::string_view b = all.substr(size / 2);

    std::size_t pos = 0;
    while (pos < all.size()) {
        const std::size_t before = pos;
        const char32_t c = text::decode_utf8(all, pos);
        // Each call must consume 1 to 4 bytes, or the loop might never end, and must not return a
        // surrogate or a value above 0x10FFFF, even for broken input.
        if (pos <= before || pos - before > 4 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) std::abort();
    }

    const std::string clean = text::sanitize_utf8(all);
    if (text::sanitize_utf8(clean) != clean) std::abort();
    const std::string lower = text::to_lower(all);
    if (text::sanitize_utf8(lower) != lower) std::abort();
    // Lower-casing has to repair bad bytes just as sanitize_utf8 does, so repairing first changes
    // nothing.
    if (text::to_lower(clean) != lower) std::abort();

    const std::string_view trimmed = text::trim_white_space(all);
    // Empty or all-white-space input must trim to nothing and report no other characters.
    if (text::has_non_white_space(all) != !trimmed.empty()) std::abort();
    for (std::string_view word : text::split_white_space(all))
        if (word.empty() || text::trim_white_space(word) != word) std::abort();

    const auto ab = text::natural_compare(a, b);
    const auto ba = text::natural_compare(b, a);
    // Swapping the arguments must flip the sign: if both orders gave greater, the first test would
    // abort, and equality has to hold both ways.
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
    if (text::natural_compare(a, a) != 0) std::abort();
    return 0;
}
