#pragma once
// Keyboard shortcuts: the main switcher shortcut and the lane shortcuts, their
// JSON forms (settings file and page), their conflict check, and the key
// configuration the gesture tap is started with.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform_macos/gesture_recognizer.hpp"
#include "switcher_core/lane.hpp"

namespace switcher::bindings {

using switcher_core::lane::LaneTarget;

// The one modifier of a shortcut, in declaration order.
enum class ModifierKey : std::uint8_t { Option, Command, Control, Shift, Fn };

inline constexpr std::array<ModifierKey, 5> all_modifier_keys = {
    ModifierKey::Option, ModifierKey::Command, ModifierKey::Control, ModifierKey::Shift, ModifierKey::Fn,
};

// "Option", "Command", ...: the variant name, which is also its JSON name.
std::string_view modifier_name(ModifierKey modifier);
// The modifier of an exact (case-sensitive) name.
std::optional<ModifierKey> modifier_from_name(std::string_view name);
// The event-flag bits the tap tests for the modifier.
std::uint64_t event_flag_mask(ModifierKey modifier);

struct HotkeyBinding {
    ModifierKey modifier = ModifierKey::Command;
    std::uint16_t key_code = platform_macos::gesture::kKeyTab;

    bool operator==(const HotkeyBinding&) const = default;
};

// Command-Tab.
inline constexpr HotkeyBinding default_main_binding{};

// At most one shortcut per lane; a lane without an entry has none. Iterates in
// lane order, which is also the order of the tap's lane list.
using LaneBindings = std::map<LaneTarget, HotkeyBinding>;

// "HotkeyBinding { modifier: Command, key_code: 48 }", for log lines.
std::string to_string(const HotkeyBinding& binding);
std::ostream& operator<<(std::ostream& out, const HotkeyBinding& binding);

// "App row", ...: used in validation sentences only.
std::string_view lane_display_name(LaneTarget lane);

// JSON forms. Readers throw switcher_core::json_read::JsonReadError with a text
// naming what is wrong; the text readers also refuse repeated keys, which a
// parsed value can no longer show.
//
// A modifier: one of the five names, or {"<name>": null}.
ModifierKey modifier_from_json(const nlohmann::json& value);
// A binding: {"modifier": ..., "key_code": 0..65535} with both keys (others are
// ignored), or [modifier, key_code].
HotkeyBinding hotkey_binding_from_json(const nlohmann::json& value);
HotkeyBinding hotkey_binding_from_json_text(std::string_view text);
// {"app_row": binding, ...}; one bad key or value refuses the whole map.
LaneBindings lane_bindings_from_json(const nlohmann::json& value);
LaneBindings lane_bindings_from_json_text(std::string_view text);

// {"modifier": name, "key_code": n}, in that order; pretty-print it with the
// settings file's indentation.
nlohmann::ordered_json hotkey_binding_to_json(const HotkeyBinding& binding);
// The compact form sent to the page: {"modifier":"Command","key_code":48}.
std::string hotkey_binding_to_json_text(const HotkeyBinding& binding);
nlohmann::ordered_json lane_bindings_to_json(const LaneBindings& lanes);
std::string lane_bindings_to_json_text(const LaneBindings& lanes);

// The first conflict among the shortcuts, as the sentence shown to the user, or
// none. The main shortcut itself is not checked.
std::optional<std::string> validate_hotkey_bindings(const HotkeyBinding& main, const LaneBindings& lanes);

// What the tap is started with: the main shortcut, one lane key per lane
// shortcut in the map's order, Down and Up to expand and collapse.
platform_macos::gesture::GestureConfig gesture_config_for(const HotkeyBinding& main, const LaneBindings& lanes);

}  // namespace switcher::bindings

template <>
struct std::hash<switcher::bindings::HotkeyBinding> {
    std::size_t operator()(const switcher::bindings::HotkeyBinding& b) const noexcept {
        return (static_cast<std::size_t>(b.modifier) << 16) | b.key_code;
    }
};
