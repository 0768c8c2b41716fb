/*
 * Pins the behaviour of the shortcut bindings: modifier names and event masks, the JSON forms read
 * and written, the conflict check between the main shortcut and the lanes, and the gesture config
 * built from both. Bindings are read either from raw text or from a parsed JSON value, and the
 * tables of accepted and refused forms run through both readers wherever the text parses. Failed
 * reads throw JsonReadError, while a shortcut conflict comes back as an optional message. The
 * tests share only the constants below, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

#include "switcher/bindings.hpp"
#include "switcher_core/json_read.hpp"

namespace switcher::bindings {
namespace {

using switcher_core::json_read::JsonReadError;
namespace gesture = platform_macos::gesture;

constexpr HotkeyBinding cmd_tab{ModifierKey::Command, 48};
// opt_1 and ctl_1 share the key code and differ in modifier; opt_1 and opt_2 share the modifier
// and differ in key code. A comparison that ignored either field would confuse one of these pairs.
constexpr HotkeyBinding opt_1{ModifierKey::Option, 18};
constexpr HotkeyBinding ctl_1{ModifierKey::Control, 18};
constexpr HotkeyBinding opt_2{ModifierKey::Option, 19};

TEST(ModifierKey, NamesAndMasksInDeclarationOrder) {
    struct Row {
        ModifierKey key;
        const char* name;
        std::uint64_t mask;
    };
    const Row rows[] = {
        {ModifierKey::Option, "Option", 0x80000},   {ModifierKey::Command, "Command", 0x100000},
        {ModifierKey::Control, "Control", 0x40000}, {ModifierKey::Shift, "Shift", 0x20000},
        {ModifierKey::Fn, "Fn", 0x800000},
    };
    // The row index doubles as the expected enum value, so the table has to follow the declaration
    // order: Option is 0 and Fn is 4. Reordering the enum fails here.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(rows[i].key), i);
        EXPECT_EQ(modifier_name(rows[i].key), rows[i].name);
        EXPECT_EQ(modifier_from_name(rows[i].name), rows[i].key);
        EXPECT_EQ(event_flag_mask(rows[i].key), rows[i].mask);
    }
    // Lookup is exact: another case or a short form gives nullopt.
    EXPECT_EQ(modifier_from_name("command"), std::nullopt);
    EXPECT_EQ(modifier_from_name("Cmd"), std::nullopt);
}

TEST(HotkeyBinding, DefaultIsCommandTabAndTextFormNamesBothFields) {
    EXPECT_EQ(HotkeyBinding{}, cmd_tab);
    EXPECT_EQ(default_main_binding, cmd_tab);
    EXPECT_EQ(to_string(cmd_tab), "HotkeyBinding { modifier: Command, key_code: 48 }");
    // 65535 is the largest 16-bit key code and must print in full, as an unsigned number.
    EXPECT_EQ(to_string(HotkeyBinding{ModifierKey::Fn, 65535}), "HotkeyBinding { modifier: Fn, key_code: 65535 }");
}

TEST(HotkeyBinding, EqualityAndHashCoverBothFields) {
    EXPECT_NE(opt_1, ctl_1);
    EXPECT_NE(opt_1, opt_2);
    // opt_1 is listed twice, so four values leave three elements: equal bindings collapse, and
    // those that differ in one field stay apart.
    std::unordered_set<HotkeyBinding> set{opt_1, ctl_1, opt_2, opt_1};
    EXPECT_EQ(set.size(), 3u);
}

TEST(HotkeyBindingJson, AcceptedForms) {
    struct Row {
        const char* text;
        HotkeyBinding expected;
    };
    // The rows fix how lenient reading is. Keys may come in any order, unknown keys are ignored,
    // and a two-element array is read as modifier, then key code. A modifier may also be an object
    // with its name as the single key and null as the value. Both ends of the key code range, 0
    // and 65535, are valid.
    const Row rows[] = {
        {R"({"modifier":"Command","key_code":48})", cmd_tab},
        {R"({"key_code":18,"modifier":"Option"})", opt_1},
        {R"({"modifier":{"Control":null},"key_code":18})", ctl_1},
        {R"({"modifier":"Fn","key_code":0,"extra":[1,2],"note":null})", {ModifierKey::Fn, 0}},
        {R"({"modifier":"Shift","key_code":65535})", {ModifierKey::Shift, 65535}},
        {R"(["Option", 19])", opt_2},
        {R"([{"Command":null}, 48])", cmd_tab},
        {"  {\n  \"modifier\": \"Command\",\n  \"key_code\": 48\n}\n", cmd_tab},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(hotkey_binding_from_json_text(row.text), row.expected) << row.text;
        // The same row goes through the reader for parsed values, so the two readers cannot drift
        // apart on these forms.
        EXPECT_EQ(hotkey_binding_from_json(nlohmann::json::parse(row.text)), row.expected) << row.text;
    }
}

TEST(HotkeyBindingJson, RefusedForms) {
    // Each row breaks one rule. Note the near misses of accepted forms: 48.0 is refused although
    // it is whole, the object form of a modifier needs exactly one key with null, and the array
    // form needs exactly two elements.
    const char* rows[] = {
        R"({"modifier":"command","key_code":48})",      // names are case-sensitive
        R"({"modifier":"Cmd","key_code":48})",
        R"({"modifier":"Command"})",                    // missing key code
        R"({"key_code":48})",                           // missing modifier
        R"({"modifier":"Command","key_code":65536})",   // outside 16 bits
        R"({"modifier":"Command","key_code":-1})",
        R"({"modifier":"Command","key_code":48.0})",
        R"({"modifier":"Command","key_code":"48"})",
        R"({"modifier":"Command","key_code":null})",
        R"({"modifier":48,"key_code":48})",
        R"({"modifier":{"Command":true},"key_code":48})",
        R"({"modifier":{"Command":null,"Option":null},"key_code":48})",
        R"({"modifier":{},"key_code":48})",
        R"({"modifier":["Command"],"key_code":48})",
        R"(["Command"])",
        R"(["Command", 48, 1])",
        R"([])",
        R"("Command")",
        R"(48)",
        R"(null)",
        R"({"modifier":"Command","key_code":48)",       // not JSON
        "",
    };
    for (const char* text : rows) {
        EXPECT_THROW(hotkey_binding_from_json_text(text), JsonReadError) << text;
        // With exceptions turned off, text that is not JSON yields a discarded value instead of
        // throwing. The unclosed object and the empty text end up there, so they are checked only
        // through the text reader.
        const auto value = nlohmann::json::parse(text, nullptr, false);
        if (!value.is_discarded()) {
            EXPECT_THROW(hotkey_binding_from_json(value), JsonReadError) << text;
        }
    }
}

// Repetition is tested on text alone because a parsed JSON object holds one value per key, so the
// repeat is already gone by then. It is refused even for a key whose values would both be valid.
TEST(HotkeyBindingJson, TextFormRefusesRepeatedKeys) {
    EXPECT_THROW(hotkey_binding_from_json_text(R"({"modifier":"Command","key_code":48,"key_code":49})"),
                 JsonReadError);
    EXPECT_THROW(hotkey_binding_from_json_text(R"({"modifier":"Command","modifier":"Option","key_code":48})"),
                 JsonReadError);
    // The same key in two different objects is no repetition.
    EXPECT_EQ(hotkey_binding_from_json_text(R"({"modifier":"Command","key_code":48,"x":{"key_code":1}})"), cmd_tab);
}

TEST(HotkeyBindingJson, ErrorsSayWhatIsWrong) {
    // Returns the error text, or "no error" when the read succeeds, so an input that is wrongly
    // accepted shows up as a plain mismatch in the comparisons below.
    const auto message = [](const char* text) {
        try {
            hotkey_binding_from_json_text(text);
        } catch (const JsonReadError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // The message names the field first, then the value found and the names allowed.
    EXPECT_EQ(message(R"({"modifier":"command","key_code":48})"),
              R"(invalid modifier: unknown variant "command", expected "Option", "Command", "Control", "Shift" or "Fn")");
    EXPECT_EQ(message(R"({"modifier":"Command"})"), R"(missing field "key_code")");
    EXPECT_EQ(message(R"({"modifier":"Command","key_code":70000})"), "invalid key_code: 70000 is outside 0 to 65535");
    EXPECT_EQ(message(R"({"modifier":"Command","key_code":1,"key_code":2})"), R"(duplicate key "key_code")");
}

TEST(HotkeyBindingJson, WritersKeepKeyOrderAndReadBack) {
    EXPECT_EQ(hotkey_binding_to_json_text(cmd_tab), R"({"modifier":"Command","key_code":48})");
    // A plain nlohmann::json object sorts its keys and would write key_code first, so this line
    // also pins that the modifier is written first in the value form.
    EXPECT_EQ(hotkey_binding_to_json(opt_1).dump(2), "{\n  \"modifier\": \"Option\",\n  \"key_code\": 18\n}");
    // Round trip for each modifier with the lowest, a middle and the highest key code, through the
    // compact text and through the indented dump.
    for (const ModifierKey m : all_modifier_keys) {
        for (const std::uint16_t code : {std::uint16_t{0}, std::uint16_t{48}, std::uint16_t{65535}}) {
            const HotkeyBinding b{m, code};
            EXPECT_EQ(hotkey_binding_from_json_text(hotkey_binding_to_json_text(b)), b);
            EXPECT_EQ(hotkey_binding_from_json_text(hotkey_binding_to_json(b).dump(2)), b);
        }
    }
}

TEST(LaneBindingsJson, ReadsEveryLaneAndRefusesTheWholeMapOnOneFault) {
    const LaneBindings all = {
        {LaneTarget::AppRow, opt_1},       {LaneTarget::WindowsLane, opt_2},
        {LaneTarget::ProfileLane, ctl_1},  {LaneTarget::SpacesLane, {ModifierKey::Shift, 1}},
        {LaneTarget::ModeSelector, {ModifierKey::Fn, 2}},
    };
    // The expected text below also fixes the lane order in the output: app_row, windows_lane,
    // profile_lane, spaces_lane, mode_selector.
    const std::string text = lane_bindings_to_json_text(all);
    EXPECT_EQ(text,
              R"({"app_row":{"modifier":"Option","key_code":18},"windows_lane":{"modifier":"Option","key_code":19},)"
              R"("profile_lane":{"modifier":"Control","key_code":18},"spaces_lane":{"modifier":"Shift","key_code":1},)"
              R"("mode_selector":{"modifier":"Fn","key_code":2}})");
    EXPECT_EQ(lane_bindings_from_json_text(text), all);
    EXPECT_EQ(lane_bindings_from_json_text(lane_bindings_to_json(all).dump(2)), all);
    // An empty map is valid in both directions and means that no lane has a shortcut.
    EXPECT_EQ(lane_bindings_from_json_text("{}"), LaneBindings{});
    EXPECT_EQ(lane_bindings_to_json_text({}), "{}");

    // Lane maps are stricter than single bindings: an unknown key such as "AppRow" is an error
    // here, not ignored, and there is no array form. In most rows app_row is valid by itself,
    // which shows that one bad lane discards the whole map instead of leaving a partial one.
    const char* refused[] = {
        R"({"app_row":{"modifier":"Option","key_code":18},"AppRow":{"modifier":"Option","key_code":19}})",
        R"({"app_row":{"modifier":"Option","key_code":18},"windows_lane":{"modifier":"option","key_code":19}})",
        R"({"app_row":{"modifier":"Option","key_code":18},"windows_lane":null})",
        R"({"app_row":{"modifier":"Option","key_code":18},"app_row":{"modifier":"Option","key_code":19}})",
        R"([{"modifier":"Option","key_code":18}])",
        R"(null)",
    };
    for (const char* t : refused) EXPECT_THROW(lane_bindings_from_json_text(t), JsonReadError) << t;
}

// The expected results fit one scan in lane order, where each lane is compared with the main
// shortcut first and then with the lanes before it. For App row and Windows lane on opt_1 and the
// mode selector on the main shortcut, the scan stops at Windows lane and reports the pair. No
// conflict gives nullopt.
TEST(ValidateHotkeyBindings, ReportsTheFirstConflictInLaneOrder) {
    struct Row {
        const char* name;
        HotkeyBinding main;
        LaneBindings lanes;
        std::optional<std::string> expected;
    };
    const std::string main_tail = " uses the main switcher shortcut. Choose a different shortcut.";
    const std::string same_tail = " use the same shortcut. Choose a different shortcut.";
    // Sharing only the key code or only the modifier is no conflict; both fields have to match.
    // When three lanes share a shortcut, the message names the first two in lane order.
    const Row rows[] = {
        {"no lanes", cmd_tab, {}, std::nullopt},
        {"distinct lanes", cmd_tab, {{LaneTarget::AppRow, opt_1}, {LaneTarget::SpacesLane, opt_2}}, std::nullopt},
        {"same key, other modifiers", cmd_tab, {{LaneTarget::AppRow, opt_1}, {LaneTarget::ProfileLane, ctl_1}},
         std::nullopt},
        {"same modifier as main, other key", cmd_tab, {{LaneTarget::AppRow, {ModifierKey::Command, 18}}},
         std::nullopt},
        {"app row on main", cmd_tab, {{LaneTarget::AppRow, cmd_tab}}, "App row" + main_tail},
        {"windows lane on main", cmd_tab, {{LaneTarget::WindowsLane, cmd_tab}}, "Windows lane" + main_tail},
        {"profile lane on main", cmd_tab, {{LaneTarget::ProfileLane, cmd_tab}}, "Profile lane" + main_tail},
        {"spaces lane on main", cmd_tab, {{LaneTarget::SpacesLane, cmd_tab}}, "Spaces lane" + main_tail},
        {"mode selector on main", cmd_tab, {{LaneTarget::ModeSelector, cmd_tab}},
         "Windows/Spaces mode selector" + main_tail},
        {"app row and profile lane share", cmd_tab, {{LaneTarget::AppRow, opt_1}, {LaneTarget::ProfileLane, opt_1}},
         "App row and Profile lane" + same_tail},
        {"spaces lane and mode selector share", cmd_tab,
         {{LaneTarget::SpacesLane, opt_2}, {LaneTarget::ModeSelector, opt_2}},
         "Spaces lane and Windows/Spaces mode selector" + same_tail},
        {"three lanes share: first two named", cmd_tab,
         {{LaneTarget::WindowsLane, opt_1}, {LaneTarget::SpacesLane, opt_1}, {LaneTarget::ModeSelector, opt_1}},
         "Windows lane and Spaces lane" + same_tail},
        {"on main wins over a later pair", cmd_tab,
         {{LaneTarget::WindowsLane, cmd_tab}, {LaneTarget::SpacesLane, opt_1}, {LaneTarget::ModeSelector, opt_1}},
         "Windows lane" + main_tail},
        {"an earlier pair wins over a later lane on main", cmd_tab,
         {{LaneTarget::AppRow, opt_1}, {LaneTarget::WindowsLane, opt_1}, {LaneTarget::ModeSelector, cmd_tab}},
         "App row and Windows lane" + same_tail},
        {"a pair that is also main names the later lane on main", cmd_tab,
         {{LaneTarget::AppRow, opt_1}, {LaneTarget::ProfileLane, cmd_tab}, {LaneTarget::SpacesLane, cmd_tab}},
         "Profile lane" + main_tail},
    };
    for (const auto& row : rows) EXPECT_EQ(validate_hotkey_bindings(row.main, row.lanes), row.expected) << row.name;
}

TEST(GestureConfigFor, CarriesMasksKeyCodesAndLanesInLaneOrder) {
    // Spaces lane is listed first on purpose: the config must come out in lane order, with App row
    // at index 0.
    const LaneBindings lanes = {{LaneTarget::SpacesLane, opt_2}, {LaneTarget::AppRow, ctl_1}};
    const auto config = gesture_config_for({ModifierKey::Option, 50}, lanes);
    EXPECT_EQ(config.main_key_code, 50);
    // The modifiers arrive as the masks from the table in the first test: Option as 0x80000 here,
    // and Control as 0x40000 for App row.
    EXPECT_EQ(config.main_mask, 0x80000u);
    // ASSERT stops the test at a wrong size, since the lines below index both elements.
    ASSERT_EQ(config.lanes.size(), 2u);
    EXPECT_EQ(config.lanes[0].lane, LaneTarget::AppRow);
    EXPECT_EQ(config.lanes[0].mask, 0x40000u);
    EXPECT_EQ(config.lanes[0].key_code, 18);
    EXPECT_EQ(config.lanes[1].lane, LaneTarget::SpacesLane);
    EXPECT_EQ(config.lanes[1].mask, 0x80000u);
    EXPECT_EQ(config.lanes[1].key_code, 19);
    // Neither argument carries these two codes; gesture_config_for supplies them itself, so they
    // hold for any binding passed in.
    EXPECT_EQ(config.expand_key_code, 125);
    EXPECT_EQ(config.collapse_key_code, 126);
    EXPECT_TRUE(gesture_config_for(cmd_tab, {}).lanes.empty());
}

}  // namespace
}  // namespace switcher::bindings
