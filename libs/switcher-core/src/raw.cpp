/*
 * Reads and writes the grouping configuration as JSON and maps its enumerations to names. Names<E>
 * ties each enumeration to its names by position, and field_names does the same for the fields, so
 * reading and writing share the same tables. Input in text or value form is first reduced to a
 * Node tree, which read_config() checks and turns into a configuration, throwing JsonReadError on
 * bad input.
 */
#include "switcher_core/raw.hpp"

#include <nlohmann/json.hpp>

#include "json_node.hpp"
#include "switcher_core/json_read.hpp"

namespace switcher_core::raw {

namespace {

using json_read::JsonReadError;
using json_read::detail::Kind;
using json_read::detail::Node;

// Left undefined on purpose of the lookup: using an enumeration without a specialization fails to
// compile. Each list must follow the order of its enumerators, as positions are cast to values and
// back.
template <class E>
struct Names;

template <>
struct Names<ApplicationGrouping> {
    static constexpr std::array<std::string_view, 2> list = {"Grouped", "Ungrouped"};
};
template <>
struct Names<ProfileGrouping> {
    static constexpr std::array<std::string_view, 3> list = {"Grouped", "SeparateApps", "MiddleLayer"};
};
template <>
struct Names<MinimizedWindows> {
    static constexpr std::array<std::string_view, 3> list = {"AlwaysShow", "AlwaysHide", "Collapse"};
};
template <>
struct Names<SpaceGrouping> {
    static constexpr std::array<std::string_view, 3> list = {"Off", "Cluster", "ShowAsSpace"};
};
template <>
struct Names<RememberLast> {
    static constexpr std::array<std::string_view, 2> list = {"LastApp", "LastWindow"};
};
template <>
struct Names<SearchLayout> {
    static constexpr std::array<std::string_view, 3> list = {"MatchSwitcher", "Flat", "List"};
};

template <class E>
std::string_view name_of(E value) {
    const auto index = static_cast<std::size_t>(value);
    const auto& list = Names<E>::list;
    // A value outside the enumeration gives "?", which cannot be read back.
    return index < list.size() ? list[index] : std::string_view("?");
}

// The position of a name here is its case number in read_field(), its place in the array form and
// its index when written, so all of these must change together.
constexpr std::array<std::string_view, 6> field_names = {
    "application_grouping", "profile_grouping", "minimized_windows",
    "space_grouping",       "remember_last",    "search_layout",
};

// An enumeration value: "Name", or {"Name": null}.
template <class E>
E read_variant(const Node& node, std::string_view field) {
    // An error then reads, for example: invalid value for "remember_last": unknown variant "X",
    // expected "LastApp" or "LastWindow".
    const std::string context = "invalid value for " + json_read::detail::quote(field) + ": ";
    return static_cast<E>(json_read::detail::read_unit_variant(node, Names<E>::list, context));
}

void read_field(GroupingConfig& config, std::size_t index, const Node& node) {
    const std::string_view field = field_names[index];
    switch (index) {
        case 0: config.application_grouping = read_variant<ApplicationGrouping>(node, field); break;
        case 1: config.profile_grouping = read_variant<ProfileGrouping>(node, field); break;
        case 2: config.minimized_windows = read_variant<MinimizedWindows>(node, field); break;
        case 3: config.space_grouping = read_variant<SpaceGrouping>(node, field); break;
        case 4: config.remember_last = read_variant<RememberLast>(node, field); break;
        case 5: config.search_layout = read_variant<SearchLayout>(node, field); break;
    }
}

// Keys left out take their enumeration's first variant, which is not the
// default configuration for "minimized_windows" (that key is required).
GroupingConfig first_variants() {
    GroupingConfig config;
    config.minimized_windows = MinimizedWindows::AlwaysShow;
    return config;
}

// Accepts an object keyed by field name or an array in field order. Both start from
// first_variants(), so whatever the input leaves out keeps the value set there.
GroupingConfig read_config(const Node& root) {
    GroupingConfig config = first_variants();
    if (root.kind == Kind::Object) {
        // Tracks which fields were given, by index, to detect both repeated and missing ones.
        std::array<bool, 6> seen{};
        for (std::size_t i = 0; i < root.items.size(); ++i) {
            const std::string& key = root.keys[i];
            const Node& value = root.items[i];
            std::size_t index = 0;
            while (index < field_names.size() && field_names[index] != key) ++index;
            if (index == field_names.size()) continue;  // unknown keys are ignored
            // Repeats can only be noticed for text or other input that still holds them; a
            // repeated unknown key was already skipped above.
            if (seen[index]) throw JsonReadError("duplicate field " + json_read::detail::quote(key));
            seen[index] = true;
            read_field(config, index, value);
        }
        // Only "profile_grouping" and "minimized_windows" are mandatory in an object.
        // "application_grouping" may be absent here, yet the array form cannot skip it, since it
        // comes first.
        for (std::size_t required : {std::size_t{1}, std::size_t{2}})
            if (!seen[required])
                throw JsonReadError("missing field " + json_read::detail::quote(field_names[required]));
        return config;
    }
    if (root.kind == Kind::Array) {
        const std::size_t n = root.items.size();
        // The first three positions up to "minimized_windows" must be there.
        if (n < 3 || n > field_names.size())
            throw JsonReadError("invalid length " + std::to_string(n) +
                                ", expected struct GroupingConfig as an array of 3 to 6 elements");
        // An array of 3 sets fields 0 to 2 and leaves the last three as they were.
        for (std::size_t i = 0; i < n; ++i) read_field(config, i, root.items[i]);
        return config;
    }
    throw JsonReadError("invalid type: " + std::string(json_read::detail::kind_phrase(root.kind)) +
                        ", expected struct GroupingConfig");
}

template <class E>
std::optional<E> find_variant(std::string_view name) {
    const auto& list = Names<E>::list;
    // Exact, case-sensitive match; an unknown name gives an empty result rather than an exception.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == name) return static_cast<E>(i);
    return std::nullopt;
}

}  // namespace

std::string_view variant_name(ApplicationGrouping value) { return name_of(value); }
std::string_view variant_name(ProfileGrouping value) { return name_of(value); }
std::string_view variant_name(MinimizedWindows value) { return name_of(value); }
std::string_view variant_name(SpaceGrouping value) { return name_of(value); }
std::string_view variant_name(RememberLast value) { return name_of(value); }
std::string_view variant_name(SearchLayout value) { return name_of(value); }

template <class E>
std::span<const std::string_view> variant_names() {
    return Names<E>::list;
}

template <class E>
std::optional<E> variant_from_name(std::string_view name) {
    return find_variant<E>(name);
}

// The two templates above are defined in this source file, so other files can link only to the
// instantiations listed here. A new enumeration needs a line in this list as well as a Names
// specialization.
#define KORVEL_VARIANT_FUNCTIONS(E)                                  \
    template std::span<const std::string_view> variant_names<E>(); \
    template std::optional<E> variant_from_name<E>(std::string_view);
KORVEL_VARIANT_FUNCTIONS(ApplicationGrouping)
KORVEL_VARIANT_FUNCTIONS(ProfileGrouping)
KORVEL_VARIANT_FUNCTIONS(MinimizedWindows)
KORVEL_VARIANT_FUNCTIONS(SpaceGrouping)
KORVEL_VARIANT_FUNCTIONS(RememberLast)
KORVEL_VARIANT_FUNCTIONS(SearchLayout)
#undef KORVEL_VARIANT_FUNCTIONS

nlohmann::ordered_json grouping_config_to_json(const GroupingConfig& config) {
    // The ordered type keeps the fields in the sequence they are added; plain nlohmann::json would
    // sort them by key.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out[std::string(field_names[0])] = variant_name(config.application_grouping);
    out[std::string(field_names[1])] = variant_name(config.profile_grouping);
    out[std::string(field_names[2])] = variant_name(config.minimized_windows);
    out[std::string(field_names[3])] = variant_name(config.space_grouping);
    out[std::string(field_names[4])] = variant_name(config.remember_last);
    out[std::string(field_names[5])] = variant_name(config.search_layout);
    return out;
}

std::string grouping_config_to_json_text(const GroupingConfig& config) {
    return grouping_config_to_json(config).dump();
}

GroupingConfig grouping_config_from_json_text(std::string_view text) {
    // Two levels of detail are needed: field values lie at depth 1, and the null of a value
    // written as {"Grouped": null} at depth 2. With one level, such an object would seem to have
    // no keys and be refused.
    return read_config(json_read::detail::parse_text(text, 2));
}

GroupingConfig grouping_config_from_json(const nlohmann::json& value) {
    return read_config(json_read::detail::from_value(value, 2));
}

GroupingConfig grouping_config_from_json(const nlohmann::ordered_json& value) {
    return read_config(json_read::detail::from_value(value, 2));
}

void to_json(nlohmann::ordered_json& out, const GroupingConfig& config) { out = grouping_config_to_json(config); }
// The configuration is assigned only after reading has succeeded, so an exception leaves the
// target as it was.
void from_json(const nlohmann::json& in, GroupingConfig& config) { config = grouping_config_from_json(in); }
void from_json(const nlohmann::ordered_json& in, GroupingConfig& config) {
    config = grouping_config_from_json(in);
}

}  // namespace switcher_core::raw
