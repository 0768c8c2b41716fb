#pragma once
// Text forms of the diagnostic lines: quoted strings with backslash escapes,
// optional values as Some(..)/None and bracketed lists.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform_macos::debug_text {

// "text" with \t \r \n \0 \\ \" escaped and other unprintable characters as \u{hex}.
std::string quoted(std::string_view utf8);

inline std::string some(const std::string& inner) { return "Some(" + inner + ")"; }

inline std::string optional_quoted(const std::optional<std::string>& v) {
  return v ? some(quoted(*v)) : std::string("None");
}

template <typename T>
std::string optional_number(const std::optional<T>& v) {
  return v ? some(std::to_string(*v)) : std::string("None");
}

template <typename Range, typename Fn>
std::string bracketed(const Range& items, Fn&& form) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += form(item);
  }
  return out + "]";
}

// Writes one diagnostic line (a newline is added) to standard error.
void line(const std::string& text);

}  // namespace platform_macos::debug_text
