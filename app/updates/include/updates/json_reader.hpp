#pragma once
// JSON from outside, read strictly: one value and nothing after it but white
// space, no key twice in an object, a bounded depth.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace updates {

// Objects and arrays nest at most this many levels.
inline constexpr int kMaxJsonDepth = 64;

std::optional<nlohmann::json> parse_json_strictly(std::string_view text);

}  // namespace updates
