/*
 * Parses, prints and orders semantic versions. parse_version cuts the text from the back, build
 * metadata first, then the pre-release, then the three numbers, and gives nothing as soon as one
 * part is malformed. compare_versions goes through the parts in order of weight and also ranks
 * build metadata, so versions compare equal only when all parts match. version_le accepts raw text
 * and still gives an order when it does not parse.
 */
#include "updates/version.hpp"

#include <algorithm>

#include "text.hpp"

namespace updates {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// A version number: digits without a leading zero, within 64 bits.
std::optional<uint64_t> parse_number(std::string_view s) {
    // The size test lets a lone "0" through while "01" is refused.
    if (s.size() > 1 && s[0] == '0') return std::nullopt;
    return detail::parse_decimal(s);
}

// Dot-separated non-empty identifiers; numeric pre-release identifiers may not
// have leading zeros, build identifiers may.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
    std::vector<std::string> out;
    while (true) {
        const size_t dot = s.find('.');
        // Without a further dot, find gives npos and substr takes the rest as the last identifier.
        // A trailing dot, as in "rc.", leaves an empty text for the next round, which is refused.
        const std::string_view id = s.substr(0, dot);
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return std::nullopt;
        if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) return std::nullopt;
        out.emplace_back(id);
        if (dot == std::string_view::npos) return out;
        s.remove_prefix(dot + 1);
    }
}

// Digit strings compared as numbers of any length.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    const auto strip = [](std::string_view s) {
        while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
        return s;
    };
    const std::string_view x = strip(a);
    const std::string_view y = strip(b);
    // With leading zeros gone, the longer string is the larger number: "10" beats "9" although '1'
    // sorts before '9'. Only equal lengths need comparing digit by digit.
    if (x.size() != y.size()) return x.size() <=> y.size();
    if (const auto c = x.compare(y); c != 0) return c <=> 0;
    // Equal numbers spelt differently ("01", "1") still differ.
    return a.size() <=> b.size();
}

// Numeric identifiers rank below alphanumeric ones; a shorter list that is a
// prefix of the other ranks lower.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool an = all_digits(a[i]);
        const bool bn = all_digits(b[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (an && bn) c = compare_numeric(a[i], b[i]);
        else if (an != bn) c = an ? std::strong_ordering::less : std::strong_ordering::greater;
        else c = a[i].compare(b[i]) <=> 0;
        if (c != 0) return c;
    }
    return a.size() <=> b.size();
}

void join(std::string& out, char lead, const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    out += lead;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += '.';
        out += ids[i];
    }
}

std::string_view drop_leading_vs(std::string_view s) {
    while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
    return s;
}

}  // namespace

std::string Version::to_string() const {
    std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    join(out, '-', pre);
    join(out, '+', build);
    return out;
}

std::optional<Version> parse_version(std::string_view text) {
    Version v;
    // The plus is looked for first because build metadata may hold dashes: in "1.0.0+a-b" the dash
    // must not start a pre-release.
    const size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), false);
        if (!build) return std::nullopt;
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    const size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = parse_identifiers(text.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        v.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (size_t i = 0; i < 3; ++i) {
        const size_t dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        const auto n = parse_number(text.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major <=> b.major;
    if (a.minor != b.minor) return a.minor <=> b.minor;
    if (a.patch != b.patch) return a.patch <=> b.patch;
    // A pre-release ranks below the release with the same numbers: 1.0.0-beta.2 is less than
    // 1.0.0.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (const auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
    // The other way round from the pre-release: having build metadata ranks higher, so 1.0.0+1 is
    // greater than 1.0.0.
    if (a.build.empty() != b.build.empty()) return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_identifiers(a.build, b.build);
}

// Any number of leading v's is dropped for parsing. If either text still does not parse, both are
// compared as raw bytes, prefix included.
bool version_le(std::string_view a, std::string_view b) {
    const auto va = parse_version(drop_leading_vs(a));
    const auto vb = parse_version(drop_leading_vs(b));
    if (va && vb) return compare_versions(*va, *vb) <= 0;
    return a.compare(b) <= 0;
}

}  // namespace updates
