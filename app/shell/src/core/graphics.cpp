/*
 * Tells whether a blank-separated flag string holds the switch that turns the GPU off.
 */
#include "app_lib/graphics.hpp"

namespace app_lib::graphics {

bool engine_without_gpu(std::string_view engine_flags) {
    constexpr std::string_view kBlanks = " \t\n";
    constexpr std::string_view kSwitch = "--disable-gpu";
    std::size_t at = engine_flags.find_first_not_of(kBlanks);
    while (at != std::string_view::npos) {
        const std::size_t end = engine_flags.find_first_of(kBlanks, at);
        // Whole words are compared, so --disable-gpu-compositing does not match.
        if (engine_flags.substr(at, end == std::string_view::npos ? end : end - at) == kSwitch) return true;
        // After the last word end is npos, the search finds nothing and the loop stops.
        at = engine_flags.find_first_not_of(kBlanks, end);
    }
    return false;
}

}  // namespace app_lib::graphics
