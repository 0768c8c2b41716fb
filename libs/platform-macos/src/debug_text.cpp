/*
 * Turns text into a quoted, escaped form for diagnostics and writes finished lines to standard
 * error. Quoting decodes one character at a time, so valid printable text passes through with its
 * original bytes and anything else becomes a visible escape.
 */
#include "debug_text.hpp"

#include <cstdio>
#include <cstring>

#include <switcher_core/text.hpp>

namespace platform_macos::debug_text {

namespace {

void append_hex(std::string& out, unsigned value, const char* format) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

}  // namespace

std::string quoted(std::string_view s) {
  namespace text = switcher_core::text;
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = text::decode_utf8(s, pos);
    // The decoder gives the replacement character for broken input as well as for a real one in
    // the text, so the three source bytes tell them apart. Broken input is shown byte by byte: a
    // lone FF becomes \xff.
    const bool invalid = c == text::replacement_character &&
                         !(pos - start == 3 && std::memcmp(s.data() + start, "\xEF\xBF\xBD", 3) == 0);
    if (invalid) {
      for (std::size_t i = start; i < pos; ++i) append_hex(out, static_cast<unsigned char>(s[i]), "\\x%02x");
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
          append_hex(out, static_cast<unsigned>(c), "\\u{%x}");
        } else {
          out.append(s.substr(start, pos - start));
        }
    }
  }
  out += '"';
  return out;
}

// The newline is joined on first so that one write carries the whole line.
void line(const std::string& text) {
  std::string l = text;
  l += '\n';
  std::fwrite(l.data(), 1, l.size(), stderr);
}

}  // namespace platform_macos::debug_text
