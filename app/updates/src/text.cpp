#include "text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <system_error>

namespace updates::detail {
namespace {

const uint8_t* bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

}  // namespace

bool is_utf8(std::string_view text) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes(text), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string_view trim_white_space(std::string_view text) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return text;
    const auto length = static_cast<int32_t>(text.size());
    int32_t first = -1;
    int32_t end = 0;
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes(text), i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            if (first < 0) first = start;
            end = i;
        }
    }
    if (first < 0) return text.substr(0, 0);
    return text.substr(static_cast<size_t>(first), static_cast<size_t>(end - first));
}

std::string os_error_text(int error_number) { return std::system_category().message(error_number); }

}  // namespace updates::detail
