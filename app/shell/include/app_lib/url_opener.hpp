#pragma once
// Which addresses a page may hand to the system's default application.

#include <string_view>

namespace app_lib::url_opener {

// Web (plain and secure), mail and telephone links only; the scheme is read
// case-insensitively, as URLs define it.
bool allowed(std::string_view url);

}  // namespace app_lib::url_opener
