/*
 * Converts lanes to and from their names. Writing indexes a name table with the enumerator's
 * value, and the JSON readers, whatever their input form, go through read_lane(), which casts the
 * matched position back. Both directions therefore need the tables to stay in enumerator order.
 */
#include "switcher_core/lane.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "json_node.hpp"
#include "switcher_core/json_read.hpp"

namespace switcher_core::lane {

namespace {

using json_read::detail::Node;

// A lane added to the enumeration needs an entry at the same position in both tables.
constexpr std::array<std::string_view, 5> json_names = {
    "app_row", "windows_lane", "profile_lane", "spaces_lane", "mode_selector",
};
constexpr std::array<std::string_view, 5> text_names = {
    "AppRow", "WindowsLane", "ProfileLane", "SpacesLane", "ModeSelector",
};

LaneTarget read_lane(const Node& node) {
    return static_cast<LaneTarget>(json_read::detail::read_unit_variant(node, json_names, "invalid lane: "));
}

}  // namespace

std::string_view json_name(LaneTarget lane) {
    const auto index = static_cast<std::size_t>(lane);
    // A value outside the table gives "?", a name that the readers reject.
    return index < json_names.size() ? json_names[index] : std::string_view("?");
}

std::string_view text_name(LaneTarget lane) {
    const auto index = static_cast<std::size_t>(lane);
    return index < text_names.size() ? text_names[index] : std::string_view("?");
}

// Unlike the JSON readers, an unknown name gives an empty result here, not an exception.
std::optional<LaneTarget> lane_from_json_name(std::string_view name) {
    for (std::size_t i = 0; i < json_names.size(); ++i)
        if (json_names[i] == name) return static_cast<LaneTarget>(i);
    return std::nullopt;
}

LaneTarget lane_target_from_json(const nlohmann::json& value) {
    // One level of detail is enough to see the null inside {"app_row": null}.
    return read_lane(json_read::detail::from_value(value, 1));
}

LaneTarget lane_target_from_json(const nlohmann::ordered_json& value) {
    return read_lane(json_read::detail::from_value(value, 1));
}

LaneTarget lane_target_from_json_text(std::string_view text) {
    return read_lane(json_read::detail::parse_text(text, 1));
}

// These four overloads are the hooks nlohmann looks up by argument type for its own conversions.
void to_json(nlohmann::json& out, LaneTarget lane) { out = std::string(json_name(lane)); }
void to_json(nlohmann::ordered_json& out, LaneTarget lane) { out = std::string(json_name(lane)); }
void from_json(const nlohmann::json& in, LaneTarget& lane) { lane = lane_target_from_json(in); }
void from_json(const nlohmann::ordered_json& in, LaneTarget& lane) { lane = lane_target_from_json(in); }

}  // namespace switcher_core::lane
