/*
 * Decides by scheme whether a URL may be opened: http and https need "//" with something after it,
 * mailto and tel need a non-empty rest, and everything else is refused.
 */
#include "app_lib/url_opener.hpp"

#include <cctype>
#include <string>

namespace app_lib::url_opener {

bool allowed(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string scheme;
    for (const char c : url.substr(0, colon)) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return false;
        scheme.push_back(static_cast<char>(std::tolower(u)));
    }
    // front() is valid because a colon at position 0 has already returned.
    if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
    const auto rest = url.substr(colon + 1);
    if (scheme == "http" || scheme == "https") return rest.size() > 2 && rest.substr(0, 2) == "//";
    return (scheme == "mailto" || scheme == "tel") && !rest.empty();
}

}  // namespace app_lib::url_opener
