// Window titles of other applications: any bytes give either no profile name
// or a trimmed piece of the title of 1 to 60 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform_macos/chrome.hpp"
#include "switcher_core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform_macos::chrome;
    static const std::vector<std::string> suffixes(std::begin(default_title_suffixes), std::end(default_title_suffixes));
    const std::string_view title(reinterpret_cast<const char*>(data), size);
    const auto name = profile_name_from_title(title, suffixes);
    if (!name) return 0;
    if (name->empty() || name->size() > max_title_profile_bytes) std::abort();
    if (title.find(*name) == std::string_view::npos) std::abort();
    if (switcher_core::text::trim_white_space(*name) != *name) std::abort();
    return 0;
}
