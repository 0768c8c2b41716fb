#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace switcher_core::lane {

// A jump target of an open session, in declaration order.
enum class LaneTarget {
    AppRow,
    WindowsLane,
    ProfileLane,
    SpacesLane,
    ModeSelector,
};

inline constexpr std::array<LaneTarget, 5> all_lane_targets = {
    LaneTarget::AppRow, LaneTarget::WindowsLane, LaneTarget::ProfileLane,
    LaneTarget::SpacesLane, LaneTarget::ModeSelector,
};

// "app_row", ...: the JSON form and the keys of the lane-shortcut object.
std::string_view json_name(LaneTarget lane);
// "AppRow", ...: the form used in log lines.
std::string_view text_name(LaneTarget lane);
// The lane of a JSON name (exact match); text names are not accepted.
std::optional<LaneTarget> lane_from_json_name(std::string_view name);

// Reads a lane from a JSON string, or from an object with one key naming it
// and a null value. Throws json_read::JsonReadError otherwise.
LaneTarget lane_target_from_json(const nlohmann::json& value);
LaneTarget lane_target_from_json(const nlohmann::ordered_json& value);
// The same from a JSON text; duplicate keys are an error.
LaneTarget lane_target_from_json_text(std::string_view text);

void to_json(nlohmann::json& out, LaneTarget lane);
void to_json(nlohmann::ordered_json& out, LaneTarget lane);
void from_json(const nlohmann::json& in, LaneTarget& lane);
void from_json(const nlohmann::ordered_json& in, LaneTarget& lane);

}  // namespace switcher_core::lane
