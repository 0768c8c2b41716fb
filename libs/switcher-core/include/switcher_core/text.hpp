#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The Unicode rules of the switcher in one place, so that sorting, search
// and parsing agree: decoding, lower-casing, white space, natural order.
namespace switcher_core::text {

inline constexpr char32_t replacement_character = U'\uFFFD';

// The one decoding rule of the program, ICU's: an ill-formed sequence reads
// as U+FFFD and consumes its maximal subpart (at least one unit), so decoding
// never fails.

// Decodes the scalar value at `pos` and moves `pos` past it. `pos` must be
// below `s.size()`.
char32_t decode_utf8(std::string_view s, std::size_t& pos);
// The same for UTF-16 units: an unpaired surrogate reads as U+FFFD.
char32_t decode_utf16(std::u16string_view units, std::size_t& pos);

// Appends the UTF-8 form of `c` (a surrogate or a value above U+10FFFF is
// written as U+FFFD).
void append_utf8(std::string& out, char32_t c);

// `s` with every ill-formed sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view s);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// The full lower-case mapping of one character, without context (U+0130
// maps to two characters; a capital sigma always maps to U+03C3).
struct LowerMapping {
    char32_t chars[3] = {};
    std::uint8_t size = 0;

    const char32_t* begin() const { return chars; }
    const char32_t* end() const { return chars + size; }
    friend bool operator==(const LowerMapping& a, const LowerMapping& b) {
        if (a.size != b.size) return false;
        for (std::uint8_t i = 0; i < a.size; ++i)
            if (a.chars[i] != b.chars[i]) return false;
        return true;
    }
};
LowerMapping lower_mapping(char32_t c);

// Full Unicode lower-casing of a text (with the final-sigma rule of the
// default case conversion). Ill-formed UTF-8 comes out as U+FFFD.
std::string to_lower(std::string_view s);
// Same, appended to `out`.
void append_lower(std::string& out, std::string_view s);

// White space is Unicode White_Space throughout.
std::string_view trim_white_space(std::string_view s);
std::string_view trim_white_space_start(std::string_view s);
std::string_view trim_white_space_end(std::string_view s);
// True when `s` holds anything other than white space.
bool has_non_white_space(std::string_view s);
// Runs of white space separate words; no empty words.
std::vector<std::string_view> split_white_space(std::string_view s);

// Natural order: runs of ASCII digits compare by value (leading zeros
// ignored), other characters by their full lower-case mappings.
std::weak_ordering natural_compare(std::string_view a, std::string_view b);

// The part of a window title from its last " - " (separator included) to the
// end, or the whole title when it has none: what decides whether a title
// change is worth a refresh.
std::string title_suffix(std::string_view title);

}  // namespace switcher_core::text
