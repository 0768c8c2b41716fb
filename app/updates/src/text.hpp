#pragma once
// Text helpers shared by the modules of this library.

#include <string>
#include <string_view>

namespace updates::detail {

// Whether the bytes are well-formed UTF-8.
bool is_utf8(std::string_view text);

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// The operating system's text for an error number.
std::string os_error_text(int error_number);

}  // namespace updates::detail
