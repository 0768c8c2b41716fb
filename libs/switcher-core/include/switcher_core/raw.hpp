#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "switcher_core/image_ref.hpp"

namespace switcher_core::raw {

using image_ref::ImageRef;

// A window frame in screen points.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

// Browser profile hint taken from a browser process's launch arguments.
struct LaunchProfileHint {
    std::string profile_directory;
    std::optional<std::string> user_data_dir;
    std::optional<std::uint16_t> remote_debugging_port;
    bool operator==(const LaunchProfileHint&) const = default;
};

struct RawWindow {
    std::optional<Rect> bounds;
    std::optional<std::uint64_t> space_id;
    std::string id;
    std::string title;
    std::optional<LaunchProfileHint> launch_profile_hint;
    ImageRef icon;
    bool minimized = false;
    bool operator==(const RawWindow&) const = default;
};

struct RawApp {
    std::string id;
    std::string display_name;
    // In display order; the caller sorts them.
    std::vector<RawWindow> windows;
    std::optional<std::string> executable_name;
    ImageRef icon;
    bool operator==(const RawApp&) const = default;
};

struct ProfileInfo {
    std::string id;
    std::string name;
    std::optional<ImageRef> icon;
    bool operator==(const ProfileInfo&) const = default;
};

// Tells which browser profile a window belongs to. Implementations that
// remember earlier answers guard that memory themselves: classify is const.
class ProfileClassifier {
public:
    virtual ~ProfileClassifier() = default;
    virtual std::optional<ProfileInfo> classify(const RawWindow& window) const = 0;
};

// Classifier of each application, keyed by application id.
using ProfileClassifiers = std::map<std::string, std::unique_ptr<ProfileClassifier>, std::less<>>;

// ---- Grouping settings. The first variant of each enumeration is the
// default of a key left out of the JSON form.

enum class ApplicationGrouping { Grouped, Ungrouped };
enum class ProfileGrouping { Grouped, SeparateApps, MiddleLayer };
enum class MinimizedWindows { AlwaysShow, AlwaysHide, Collapse };
enum class SpaceGrouping { Off, Cluster, ShowAsSpace };
enum class RememberLast { LastApp, LastWindow };
enum class SearchLayout { MatchSwitcher, Flat, List };

struct GroupingConfig {
    ApplicationGrouping application_grouping = ApplicationGrouping::Grouped;
    ProfileGrouping profile_grouping = ProfileGrouping::Grouped;
    MinimizedWindows minimized_windows = MinimizedWindows::Collapse;
    SpaceGrouping space_grouping = SpaceGrouping::Off;
    RememberLast remember_last = RememberLast::LastApp;
    SearchLayout search_layout = SearchLayout::MatchSwitcher;
    bool operator==(const GroupingConfig&) const = default;
};

// Variant names, exactly as the JSON form spells them.
std::string_view variant_name(ApplicationGrouping value);
std::string_view variant_name(ProfileGrouping value);
std::string_view variant_name(MinimizedWindows value);
std::string_view variant_name(SpaceGrouping value);
std::string_view variant_name(RememberLast value);
std::string_view variant_name(SearchLayout value);

// All variant names of an enumeration, in order; and the variant of a name
// (exact, case-sensitive match). Defined for the six enumerations above.
template <class E>
std::span<const std::string_view> variant_names();
template <class E>
std::optional<E> variant_from_name(std::string_view name);

// The JSON object with all six keys in field order.
nlohmann::ordered_json grouping_config_to_json(const GroupingConfig& config);
// Its compact text, without white space.
std::string grouping_config_to_json_text(const GroupingConfig& config);

// Reads the grouping settings. Throws json_read::JsonReadError with a text
// naming the offending key. The text form also rejects duplicate keys,
// which a parsed nlohmann value can no longer show.
GroupingConfig grouping_config_from_json_text(std::string_view text);
GroupingConfig grouping_config_from_json(const nlohmann::json& value);
GroupingConfig grouping_config_from_json(const nlohmann::ordered_json& value);

// nlohmann conversions (ordered, so the keys keep field order).
void to_json(nlohmann::ordered_json& out, const GroupingConfig& config);
void from_json(const nlohmann::json& in, GroupingConfig& config);
void from_json(const nlohmann::ordered_json& in, GroupingConfig& config);

}  // namespace switcher_core::raw
