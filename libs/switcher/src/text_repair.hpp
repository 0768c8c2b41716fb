#pragma once
// Texts from other programs (titles, names) can hold any bytes; the pages and
// the JSON writers need UTF-8.

#include <string>
#include <string_view>

#include "switcher_core/text.hpp"

namespace switcher::text_repair {

// `s` unchanged when it is UTF-8 (ASCII is checked without decoding), else
// with each ill-formed sequence replaced by U+FFFD.
inline std::string valid_utf8(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return switcher_core::text::sanitize_utf8(s);
    }
    return std::string(s);
}

}  // namespace switcher::text_repair
