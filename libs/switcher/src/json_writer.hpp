#pragma once
// Compact JSON written straight into a string: the snapshot goes out on every
// key press, so no value tree is built on the way.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "switcher_core/text.hpp"

namespace switcher::json_writer {

// Whether any of 8 bytes must be escaped or decoded: below 0x20, '"', '\\'
// or 0x80 and above. May say yes for bytes that need nothing; never says no
// when one does.
inline bool word_needs_care(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    // The classic test for a zero byte, and for a byte below a bound.
    const auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & high; };
    const std::uint64_t below_space = (w - ones * 0x20U) & ~w & high;
    return (below_space | has_zero(w ^ (ones * 0x22U)) | has_zero(w ^ (ones * 0x5CU)) | (w & high)) != 0;
}

// Whether `s` goes into a JSON string byte for byte: no byte needs escaping
// or decoding.
inline bool needs_no_escape(std::string_view s) {
    std::size_t pos = 0;
    for (; s.size() - pos >= 8; pos += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + pos, sizeof w);
        if (word_needs_care(w)) break;
    }
    for (; pos < s.size(); ++pos) {
        const auto b = static_cast<unsigned char>(s[pos]);
        if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) return false;
    }
    return true;
}

// A JSON string; text that is not UTF-8 comes out with U+FFFD in place of
// each ill-formed sequence.
inline void append_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t pos = 0;
    while (pos < s.size()) {
        // Plain ASCII, the bulk of titles and all of a data URI, 8 bytes at a time.
        if (s.size() - pos >= 8) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + pos, sizeof w);
            if (!word_needs_care(w)) {
                pos += 8;
                continue;
            }
        }
        const auto b = static_cast<unsigned char>(s[pos]);
        if (b >= 0x20 && b != '"' && b != '\\' && b < 0x80) {
            ++pos;
            continue;
        }
        out.append(s.data() + run, pos - run);
        if (b >= 0x80) {
            const std::size_t start = pos;
            const char32_t c = switcher_core::text::decode_utf8(s, pos);
            // A U+FFFD of the text itself is written the same way.
            if (c == switcher_core::text::replacement_character) {
                switcher_core::text::append_utf8(out, c);
            } else {
                out.append(s.data() + start, pos - start);
            }
            run = pos;
            continue;
        }
        switch (b) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                out.append("\\u00");
                out.push_back(hex[b >> 4]);
                out.push_back(hex[b & 0xF]);
        }
        run = ++pos;
    }
    out.append(s.data() + run, pos - run);
    out.push_back('"');
}

inline void append_uint(std::string& out, std::uint64_t value) {
    char buf[20];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

// Shortest form that reads back to the same value, with ".0" on whole
// numbers so they stay floating point for the reader; null when not finite.
inline void append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    const std::string_view written(buf, static_cast<std::size_t>(end - buf));
    out.append(written);
    if (written.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

inline void append_bool(std::string& out, bool value) { out.append(value ? "true" : "false"); }

// `"key":`, for keys that need no escaping.
inline void append_key(std::string& out, std::string_view key) {
    out.push_back('"');
    out.append(key);
    out.append("\":");
}

}  // namespace switcher::json_writer
