#include "switcher/bindings.hpp"

#include <set>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "switcher_core/json_read.hpp"

namespace switcher::bindings {

namespace {

using switcher_core::json_read::JsonReadError;
namespace gesture = platform_macos::gesture;

constexpr std::array<std::string_view, 5> modifier_names = {"Option", "Command", "Control", "Shift", "Fn"};
constexpr std::array<std::uint64_t, 5> modifier_masks = {
    gesture::kFlagOption, gesture::kFlagCommand, gesture::kFlagControl, gesture::kFlagShift, gesture::kFlagFn,
};
constexpr std::array<std::string_view, 5> lane_display_names = {
    "App row", "Windows lane", "Profile lane", "Spaces lane", "Windows/Spaces mode selector",
};

std::string quote(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string kind_phrase(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "a boolean";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "an integer";
        case nlohmann::json::value_t::number_float: return "a floating-point number";
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::array: return "an array";
        case nlohmann::json::value_t::object: return "an object";
        default: return "a value";
    }
}

ModifierKey modifier_named(const std::string& name) {
    if (auto m = modifier_from_name(name)) return *m;
    throw JsonReadError("invalid modifier: unknown variant " + quote(name) +
                        R"(, expected "Option", "Command", "Control", "Shift" or "Fn")");
}

std::uint16_t read_key_code(const nlohmann::json& value) {
    constexpr std::uint64_t max = 65535;
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= max) return static_cast<std::uint16_t>(n);
        throw JsonReadError("invalid key_code: " + std::to_string(n) + " is outside 0 to 65535");
    }
    if (value.is_number_integer()) {
        // Non-negative integers parse as unsigned, so this one is below zero.
        throw JsonReadError("invalid key_code: " + std::to_string(value.get<std::int64_t>()) +
                            " is outside 0 to 65535");
    }
    throw JsonReadError("invalid key_code: expected an integer, got " + kind_phrase(value));
}

// Parses a JSON text, refusing an object that repeats a key.
nlohmann::json parse_strict(std::string_view text) {
    std::vector<std::optional<std::set<std::string>>> open;  // none for an array
    const auto check = [&open](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        switch (event) {
            case E::object_start: open.emplace_back(std::set<std::string>{}); break;
            case E::array_start: open.emplace_back(std::nullopt); break;
            case E::object_end:
            case E::array_end:
                if (!open.empty()) open.pop_back();
                break;
            case E::key:
                if (!open.empty() && open.back()) {
                    const auto& key = parsed.get_ref<const std::string&>();
                    if (!open.back()->insert(key).second) throw JsonReadError("duplicate key " + quote(key));
                }
                break;
            case E::value: break;
        }
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), check);
    } catch (const nlohmann::json::parse_error& e) {
        throw JsonReadError(std::string("invalid JSON: ") + e.what());
    }
}

}  // namespace

std::string_view modifier_name(ModifierKey modifier) {
    const auto i = static_cast<std::size_t>(modifier);
    return i < modifier_names.size() ? modifier_names[i] : std::string_view("?");
}

std::optional<ModifierKey> modifier_from_name(std::string_view name) {
    for (std::size_t i = 0; i < modifier_names.size(); ++i)
        if (modifier_names[i] == name) return all_modifier_keys[i];
    return std::nullopt;
}

std::uint64_t event_flag_mask(ModifierKey modifier) {
    const auto i = static_cast<std::size_t>(modifier);
    return i < modifier_masks.size() ? modifier_masks[i] : 0;
}

std::string to_string(const HotkeyBinding& binding) {
    return "HotkeyBinding { modifier: " + std::string(modifier_name(binding.modifier)) +
           ", key_code: " + std::to_string(binding.key_code) + " }";
}

std::ostream& operator<<(std::ostream& out, const HotkeyBinding& binding) { return out << to_string(binding); }

std::string_view lane_display_name(LaneTarget lane) {
    const auto i = static_cast<std::size_t>(lane);
    return i < lane_display_names.size() ? lane_display_names[i] : std::string_view("?");
}

ModifierKey modifier_from_json(const nlohmann::json& value) {
    if (value.is_string()) return modifier_named(value.get_ref<const std::string&>());
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
        return modifier_named(value.begin().key());
    if (value.is_object() && value.size() == 1)
        throw JsonReadError("invalid modifier: variant " + quote(value.begin().key()) +
                            " takes no value, expected null, got " + kind_phrase(value.begin().value()));
    throw JsonReadError("invalid modifier: expected a modifier name, got " + kind_phrase(value));
}

HotkeyBinding hotkey_binding_from_json(const nlohmann::json& value) {
    if (value.is_array()) {
        if (value.size() != 2)
            throw JsonReadError("invalid length " + std::to_string(value.size()) +
                                ", expected a binding as an array of 2 elements");
        return HotkeyBinding{modifier_from_json(value[0]), read_key_code(value[1])};
    }
    if (!value.is_object()) throw JsonReadError("invalid binding: expected an object, got " + kind_phrase(value));
    const auto modifier = value.find("modifier");
    if (modifier == value.end()) throw JsonReadError(R"(missing field "modifier")");
    const auto key_code = value.find("key_code");
    if (key_code == value.end()) throw JsonReadError(R"(missing field "key_code")");
    return HotkeyBinding{modifier_from_json(*modifier), read_key_code(*key_code)};
}

HotkeyBinding hotkey_binding_from_json_text(std::string_view text) {
    return hotkey_binding_from_json(parse_strict(text));
}

LaneBindings lane_bindings_from_json(const nlohmann::json& value) {
    if (!value.is_object())
        throw JsonReadError("invalid lane bindings: expected an object, got " + kind_phrase(value));
    LaneBindings lanes;
    for (const auto& [key, binding] : value.items()) {
        const auto lane = switcher_core::lane::lane_from_json_name(key);
        if (!lane)
            throw JsonReadError("invalid lane: unknown variant " + quote(key) +
                                R"(, expected "app_row", "windows_lane", "profile_lane", "spaces_lane" or "mode_selector")");
        try {
            lanes[*lane] = hotkey_binding_from_json(binding);
        } catch (const JsonReadError& e) {
            throw JsonReadError("lane " + quote(key) + ": " + e.what());
        }
    }
    return lanes;
}

LaneBindings lane_bindings_from_json_text(std::string_view text) { return lane_bindings_from_json(parse_strict(text)); }

nlohmann::ordered_json hotkey_binding_to_json(const HotkeyBinding& binding) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["modifier"] = std::string(modifier_name(binding.modifier));
    out["key_code"] = binding.key_code;
    return out;
}

std::string hotkey_binding_to_json_text(const HotkeyBinding& binding) { return hotkey_binding_to_json(binding).dump(); }

nlohmann::ordered_json lane_bindings_to_json(const LaneBindings& lanes) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [lane, binding] : lanes)
        out[std::string(switcher_core::lane::json_name(lane))] = hotkey_binding_to_json(binding);
    return out;
}

std::string lane_bindings_to_json_text(const LaneBindings& lanes) { return lane_bindings_to_json(lanes).dump(); }

std::optional<std::string> validate_hotkey_bindings(const HotkeyBinding& main, const LaneBindings& lanes) {
    std::unordered_map<HotkeyBinding, LaneTarget> seen;
    for (const LaneTarget lane : switcher_core::lane::all_lane_targets) {
        const auto entry = lanes.find(lane);
        if (entry == lanes.end()) continue;
        const HotkeyBinding& binding = entry->second;
        if (binding == main)
            return std::string(lane_display_name(lane)) + " uses the main switcher shortcut. Choose a different shortcut.";
        const auto [earlier, inserted] = seen.emplace(binding, lane);
        if (!inserted)
            return std::string(lane_display_name(earlier->second)) + " and " + std::string(lane_display_name(lane)) +
                   " use the same shortcut. Choose a different shortcut.";
    }
    return std::nullopt;
}

gesture::GestureConfig gesture_config_for(const HotkeyBinding& main, const LaneBindings& lanes) {
    gesture::GestureConfig config;
    config.main_key_code = main.key_code;
    config.main_mask = event_flag_mask(main.modifier);
    for (const auto& [lane, binding] : lanes)
        config.lanes.push_back(gesture::LaneKey{event_flag_mask(binding.modifier), binding.key_code, lane});
    config.expand_key_code = gesture::kKeyDown;
    config.collapse_key_code = gesture::kKeyUp;
    return config;
}

}  // namespace switcher::bindings
