// Reads arbitrary text as grouping settings and as a lane name: never a
// crash, and whatever is accepted writes back to the same value.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "switcher_core/json_read.hpp"
#include "switcher_core/lane.hpp"
#include "switcher_core/raw.hpp"

using namespace switcher_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const raw::GroupingConfig config = raw::grouping_config_from_json_text(text);
        if (raw::grouping_config_from_json_text(raw::grouping_config_to_json_text(config)) != config) std::abort();
        // Without duplicate keys to hide, a parsed value reads the same.
        if (raw::grouping_config_from_json(nlohmann::json::parse(text)) != config) std::abort();
    } catch (const json_read::JsonReadError&) {
    }
    try {
        const lane::LaneTarget lane = lane::lane_target_from_json_text(text);
        if (lane::lane_target_from_json(nlohmann::json(lane)) != lane) std::abort();
    } catch (const json_read::JsonReadError&) {
    }
    return 0;
}
