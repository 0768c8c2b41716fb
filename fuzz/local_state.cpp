// "Local State" files of the browsers: any bytes must parse without a crash,
// and the streamed reading must agree with a full parse of the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform_macos/profile_avatars.hpp"

using platform_macos::profile_avatars::LocalStateProfile;
using platform_macos::profile_avatars::parse_local_state;

namespace {

// Builds the reference list the streamed reading is held to. Objects in nlohmann::json are sorted
// by key, so profiles come out in key order whatever their order in the text, and of a repeated
// key the last value counts.
std::vector<LocalStateProfile> from_full_parse(std::string_view text) {
    std::vector<LocalStateProfile> out;
    // The false turns parse exceptions off: malformed text gives a discarded value, and so an
    // empty list.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return out;
    const auto profile = doc.find("profile");
    if (profile == doc.end() || !profile->is_object()) return out;
    const auto cache = profile->find("info_cache");
    if (cache == profile->end() || !cache->is_object()) return out;
    for (const auto& [key, value] : cache->items()) {
        // An entry that is not an object is dropped, while an object without a string name stays,
        // its name unset.
        if (!value.is_object()) continue;
        LocalStateProfile p{key, std::nullopt, std::nullopt};
        if (auto n = value.find("name"); n != value.end() && n->is_string()) p.name = n->get<std::string>();
        if (auto f = value.find("gaia_picture_file_name"); f != value.end() && f->is_string()) {
            p.picture_file = f->get<std::string>();
        }
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Whole vectors are compared, so a different order fails too.
    if (parse_local_state(text) != from_full_parse(text)) std::abort();
    return 0;
}
