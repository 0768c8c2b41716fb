/*
 * Creates, compares and prints image references that hold nothing, a path or a block of bytes. The
 * factories put the payload behind a shared pointer to const data and never store a null one,
 * which equality and printing rely on when they dereference it. Paths are compared by components,
 * so doubled slashes make no difference, while the printed form keeps the path as written, with
 * escapes.
 */
#include "switcher_core/image_ref.hpp"

#include <algorithm>
#include <cstring>

#include "switcher_core/text.hpp"

namespace switcher_core::image_ref {

namespace {

// A path split as the platform's path type splits it: one root, no empty
// components, no "." components except a leading one of a relative path.
struct PathComponents {
    bool has_root = false;
    // Views into the string given to components(), which must outlive them.
    std::vector<std::string_view> parts;
};

// Splits "a//b/./c/" into a, b, c, while "./a" keeps its leading "." and so differs from "a". A
// ".." stays an ordinary component: nothing is resolved against the file system.
PathComponents components(std::string_view path) {
    PathComponents out;
    out.has_root = !path.empty() && path.front() == '/';
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        // A "." survives only as the very start of a relative path.
        if (!part.empty() && (part != "." || pos == 0)) out.parts.push_back(part);
        pos = end + 1;
    }
    return out;
}

bool same_path(const std::string& a, const std::string& b) {
    if (a == b) return true;
    PathComponents ca = components(a);
    PathComponents cb = components(b);
    // The root flag has to be compared too, since "/a" and "a" have the same parts.
    return ca.has_root == cb.has_root && ca.parts == cb.parts;
}

// Digits come out lowest first, so they are buffered and then written backwards: 10 with
// min_digits 2 becomes "0a". The buffer holds the eight digits of a 32-bit value, so min_digits
// must not exceed 8.
void append_hex(std::string& out, unsigned value, int min_digits) {
    static constexpr char digits[] = "0123456789abcdef";
    char buf[8];
    int n = 0;
    do {
        buf[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0 || n < min_digits);
    while (n > 0) out.push_back(buf[--n]);
}

// A double-quoted string with escapes; bytes that are not UTF-8 are written
// as \xNN so the log line keeps them visible.
void append_quoted(std::string& out, std::string_view s) {
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t start = pos;
        char32_t c = text::decode_utf8(s, pos);
        // The decoder's replacement character also occurs as real text, encoded in exactly these
        // three bytes; only other sources of it count as invalid.
        bool invalid = c == text::replacement_character &&
                       !(pos - start == 3 && std::memcmp(s.data() + start, "\xEF\xBF\xBD", 3) == 0);
        if (invalid) {
            for (std::size_t i = start; i < pos; ++i) {
                out += "\\x";
                append_hex(out, static_cast<unsigned char>(s[i]), 2);
            }
            continue;
        }
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\t': out += "\\t"; break;
            case U'\0': out += "\\0"; break;
            default:
                if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
                    out += "\\u{";
                    append_hex(out, static_cast<unsigned>(c), 1);
                    out.push_back('}');
                } else {
                    out.append(s.substr(start, pos - start));
                }
        }
    }
    out.push_back('"');
}

}  // namespace

ImageRef ImageRef::path(std::string path) {
    ImageRef out;
    out.value_ = std::make_shared<const std::string>(std::move(path));
    return out;
}

ImageRef ImageRef::bytes(Buffer buffer) {
    ImageRef out;
    // A null buffer becomes an empty one, so the reference is still of kind Bytes and can be
    // dereferenced.
    if (!buffer) buffer = std::make_shared<const std::vector<std::uint8_t>>();
    out.value_ = std::move(buffer);
    return out;
}

ImageRef ImageRef::bytes(std::vector<std::uint8_t> data) {
    return bytes(std::make_shared<const std::vector<std::uint8_t>>(std::move(data)));
}

ImageRef::Kind ImageRef::kind() const {
    // The case numbers are positions in the variant, so reordering its alternatives would change
    // the result.
    switch (value_.index()) {
        case 1: return Kind::Path;
        case 2: return Kind::Bytes;
        default: return Kind::None;
    }
}

const std::string* ImageRef::as_path() const {
    const auto* path = std::get_if<std::shared_ptr<const std::string>>(&value_);
    return path != nullptr ? path->get() : nullptr;
}

// The result points into this object's variant, so it is valid only until the reference is
// reassigned or destroyed.
const ImageRef::Buffer* ImageRef::as_bytes() const { return std::get_if<Buffer>(&value_); }

bool operator==(const ImageRef& a, const ImageRef& b) {
    // Equal indexes guarantee that the accessors used on `b` below return non-null.
    if (a.value_.index() != b.value_.index()) return false;
    if (const std::string* pa = a.as_path()) return same_path(*pa, *b.as_path());
    if (const ImageRef::Buffer* ba = a.as_bytes()) {
        const ImageRef::Buffer& bb = *b.as_bytes();
        // References sharing one buffer are equal without looking at the bytes.
        if (*ba == bb) return true;
        return **ba == *bb;
    }
    return true;
}

std::string ImageRef::to_string() const {
    std::string out;
    if (const std::string* p = as_path()) {
        out = "Path(";
        append_quoted(out, *p);
        out.push_back(')');
    } else if (const Buffer* b = as_bytes()) {
        out = "Bytes([";
        bool first = true;
        for (std::uint8_t byte : **b) {
            if (!first) out += ", ";
            first = false;
            // Bytes are printed as decimal numbers: 1 and 255 give "Bytes([1, 255])".
            out += std::to_string(byte);
        }
        out += "])";
    } else {
        out = "None";
    }
    return out;
}

}  // namespace switcher_core::image_ref
