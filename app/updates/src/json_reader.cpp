/*
 * Turns text into a JSON value, but refuses objects that repeat a key and nesting that reaches
 * kMaxJsonDepth, neither of which the library rejects by itself.
 */
#include "updates/json_reader.hpp"

#include <set>
#include <string>
#include <vector>

namespace updates {

std::optional<nlohmann::json> parse_json_strictly(std::string_view text) {
    // Keys seen so far, one set per object being read.
    std::vector<std::set<std::string>> objects;
    bool refused = false;
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth >= kMaxJsonDepth) refused = true;  // depth counts from 0
        switch (event) {
            case nlohmann::json::parse_event_t::object_start: objects.emplace_back(); break;
            case nlohmann::json::parse_event_t::object_end:
                if (!objects.empty()) objects.pop_back();
                break;
            case nlohmann::json::parse_event_t::key:
                // In {"a":1,"a":2} the second insert fails and the text is refused; {"a":{"a":1}}
                // passes, because the inner object has its own set.
                if (!objects.empty() && !objects.back().insert(parsed.get<std::string>()).second) refused = true;
                break;
            default: break;
        }
        return !refused;
    };
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch, false);
    // A false from the callback only drops that part of the value, hence the separate flag.
    if (refused || value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace updates
