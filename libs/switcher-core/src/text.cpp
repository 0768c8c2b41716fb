/*
 * Decodes, repairs, lowercases, trims, splits and orders UTF-8 text, with ICU supplying the
 * Unicode rules. The scanning functions walk a string through decode_utf8, which moves a byte
 * offset past one character and turns ill-formed bytes into U+FFFD, so later steps see whole
 * characters. Non-ASCII lowercasing goes through UTF-16, the form ICU's string mapping takes, and
 * comes back through decode_utf16 and append_utf8. No state is kept between calls. Trimming and
 * splitting return views into the caller's text, which must outlive them.
 */
#include "switcher_core/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace switcher_core::text {

namespace {

constexpr bool is_ascii_white_space(unsigned char b) {
    return b == ' ' || (b >= 0x09 && b <= 0x0D);
}

constexpr char to_ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Expects a code point as decode_utf8 gives it, since surrogates and values past U+10FFFF are not
// checked here. U+1F600 does not fit one unit and is stored as D83D DE00.
void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        out.push_back(static_cast<char16_t>(U16_LEAD(c)));
        out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
}

}  // namespace

// The caller must keep pos below s.size(), because the macro reads the first byte before it checks
// the bound. Afterwards pos lies past the bytes consumed, which is what ends the callers' loops.
char32_t decode_utf8(std::string_view s, std::size_t& pos) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, pos, s.size(), c);
    return static_cast<char32_t>(c);
}

// ICU's UTF-16 macro combines a pair with unsigned shifts; its arithmetic is
// right, the sign conversion it makes is not a fault of this code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
char32_t decode_utf16(std::u16string_view units, std::size_t& pos) {
    UChar32 c = 0;
    U16_NEXT_OR_FFFD(units.data(), pos, units.size(), c);
    return static_cast<char32_t>(c);
}
#pragma GCC diagnostic pop

void append_utf8(std::string& out, char32_t c) {
    // The unsafe macro below checks nothing, so values that UTF-8 cannot encode are replaced
    // first.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = replacement_character;
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::size_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(reinterpret_cast<const char*>(buffer), length);
}

std::string sanitize_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        const char32_t c = decode_utf8(s, pos);
        // One bad byte grows to three: the letter a, byte FF and the letter b go from 3 bytes to
        // 5. A U+FFFD already in the input also takes this branch and keeps its bytes.
        if (c == replacement_character)
            append_utf8(out, c);
        else
            out.append(s.substr(start, pos - start));
    }
    return out;
}

bool is_white_space(char32_t c) {
    if (c < 0x80) return is_ascii_white_space(static_cast<unsigned char>(c));
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

LowerMapping lower_mapping(char32_t c) {
    LowerMapping out;
    if (c < 0x80) {
        out.chars[0] = static_cast<char32_t>(to_ascii_lower(static_cast<char>(c)));
        out.size = 1;
        return out;
    }
    // Surrogates and out-of-range values must not reach the unchecked append below, so they map to
    // themselves, as do characters that lowercasing leaves alone.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ||
        !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED)) {
        out.chars[0] = c;
        out.size = 1;
        return out;
    }
    // Alone in its text, the character has no casing context, so the
    // string mapping is the context-free full mapping.
    UChar src[2];
    int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = u_strToLower(dst, 8, src, src_len, "", &status);
    if (U_FAILURE(status) || len > 8) {
        out.chars[0] = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
        out.size = 1;
        return out;
    }
    const std::u16string_view lowered(dst, static_cast<std::size_t>(len));
    std::size_t i = 0;
    // Counts characters, not units: a surrogate pair fills one slot, and at most three slots are
    // filled.
    while (i < lowered.size() && out.size < 3) {
        out.chars[out.size++] = decode_utf16(lowered, i);
    }
    return out;
}

// Maps the whole text at once because some mappings depend on neighbours: a capital sigma at the
// end of a Greek word becomes the final form, while lower_mapping alone gives the ordinary one.
// Text already in out is kept.
void append_lower(std::string& out, std::string_view s) {
    if (is_ascii(s)) {
        const std::size_t base = out.size();
        out.append(s);
        for (std::size_t i = base; i < out.size(); ++i) out[i] = to_ascii_lower(out[i]);
        return;
    }
    std::u16string src;
    // UTF-16 needs no more units than UTF-8 has bytes (a 4-byte character takes 2 units), so this
    // reservation suffices.
    src.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) append_utf16(src, decode_utf8(s, pos));
    // A guess that leaves room for growth: 10 units get a buffer of 23. If it is too small, the
    // call reports the needed length and runs again.
    std::u16string dst(src.size() + src.size() / 2 + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = u_strToLower(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                               reinterpret_cast<const UChar*>(src.data()),
                               static_cast<int32_t>(src.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        dst.assign(static_cast<std::size_t>(len), u'\0');
        // ICU functions return at once when handed a failing status, so it must be cleared before
        // the second call.
        status = U_ZERO_ERROR;
        len = u_strToLower(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                           reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
                           "", &status);
    }
    if (U_FAILURE(status)) {
        // Cannot happen with a sized buffer; fall back to per-character mapping.
        pos = 0;
        while (pos < s.size())
            for (char32_t m : lower_mapping(decode_utf8(s, pos))) append_utf8(out, m);
        return;
    }
    out.reserve(out.size() + static_cast<std::size_t>(len) * 3 / 2);
    const std::u16string_view lowered(dst.data(), static_cast<std::size_t>(len));
    std::size_t i = 0;
    while (i < lowered.size()) {
        append_utf8(out, decode_utf16(lowered, i));
    }
}

std::string to_lower(std::string_view s) {
    std::string out;
    append_lower(out, s);
    return out;
}

std::string_view trim_white_space_start(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        // Decoding moves a copy, so pos still marks the start of the first character that must be
        // kept.
        std::size_t next = pos;
        if (!is_white_space(decode_utf8(s, next))) break;
        pos = next;
    }
    return s.substr(pos);
}

// Scans forward because decode_utf8 cannot step backwards. For "a b" with two trailing spaces, end
// goes 1, then 3, and stays there; with nothing but white space it stays 0 and the result is
// empty.
std::string_view trim_white_space_end(std::string_view s) {
    std::size_t pos = 0;
    std::size_t end = 0;  // just past the last character that is not white space
    while (pos < s.size()) {
        if (!is_white_space(decode_utf8(s, pos))) end = pos;
    }
    return s.substr(0, end);
}

std::string_view trim_white_space(std::string_view s) {
    return trim_white_space_end(trim_white_space_start(s));
}

bool has_non_white_space(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size())
        if (!is_white_space(decode_utf8(s, pos))) return true;
    return false;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    // npos means that no word is open, so runs of white space and leading blanks yield no empty
    // words.
    std::size_t word_start = std::string_view::npos;
    while (pos < s.size()) {
        const std::size_t start = pos;
        const bool white = is_white_space(decode_utf8(s, pos));
        if (white && word_start != std::string_view::npos) {
            words.push_back(s.substr(word_start, start - word_start));
            word_start = std::string_view::npos;
        } else if (!white && word_start == std::string_view::npos) {
            word_start = start;
        }
    }
    // A word that reaches the end of the text has no white space after it to close it.
    if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
    return words;
}

// Digit runs compare by value and other characters by lowercase form. The order is weak: "a2" and
// "A02" are equivalent though their bytes differ.
std::weak_ordering natural_compare(std::string_view a, std::string_view b) {
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && is_digit(a[ie])) ++ie;
            while (je < b.size() && is_digit(b[je])) ++je;
            std::size_t is = i, js = j;
            while (is < ie && a[is] == '0') ++is;
            while (js < je && b[js] == '0') ++js;
            // With leading zeros skipped, the longer run is the larger number, so 10 beats 9 by
            // length 2 against 1. Nothing is converted to an integer, so long runs cannot
            // overflow.
            const std::size_t la = ie - is, lb = je - js;
            if (la != lb) return la < lb ? std::weak_ordering::less : std::weak_ordering::greater;
            for (std::size_t k = 0; k < la; ++k)
                if (a[is + k] != b[js + k])
                    return a[is + k] < b[js + k] ? std::weak_ordering::less : std::weak_ordering::greater;
            i = ie;
            j = je;
            continue;
        }
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (ca < 0x80 && cb < 0x80) {
            const char la = to_ascii_lower(static_cast<char>(ca));
            const char lb = to_ascii_lower(static_cast<char>(cb));
            if (la != lb) return la < lb ? std::weak_ordering::less : std::weak_ordering::greater;
            ++i;
            ++j;
            continue;
        }
        // Also taken when just one side is ASCII. Both offsets move by a whole character, so they
        // stay on character boundaries.
        const LowerMapping ma = lower_mapping(decode_utf8(a, i));
        const LowerMapping mb = lower_mapping(decode_utf8(b, j));
        for (std::uint8_t k = 0; k < ma.size && k < mb.size; ++k)
            if (ma.chars[k] != mb.chars[k])
                return ma.chars[k] < mb.chars[k] ? std::weak_ordering::less : std::weak_ordering::greater;
        if (ma.size != mb.size) return ma.size < mb.size ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    // At least one side is used up here; the one with text left is greater.
    if (j >= b.size()) return i >= a.size() ? std::weak_ordering::equivalent : std::weak_ordering::greater;
    return std::weak_ordering::less;
}

std::string title_suffix(std::string_view title) {
    // The last separator counts and stays in the result: "Inbox - Work - Chrome" gives " -
    // Chrome".
    const std::size_t at = title.rfind(" - ");
    if (at == std::string_view::npos) return std::string(title);
    return std::string(title.substr(at));
}

}  // namespace switcher_core::text
