// The keyboard as hands use it: keys by name, modifiers held across events.
#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <variant>

#include "macos_sim/control.hpp"
#include "macos_sys/core_graphics.hpp"

namespace sim {

namespace {

// Several names may share a code. Lookup by code takes the first entry, so the order of the table
// decides which name key_name gives back.
struct KeyName {
    const char* name;
    sys::CGKeyCode code;
};

// US layout virtual key codes.
constexpr KeyName kKeys[] = {
    {"a", 0},   {"s", 1},   {"d", 2},   {"f", 3},   {"h", 4},   {"g", 5},   {"z", 6},   {"x", 7},
    {"c", 8},   {"v", 9},   {"b", 11},  {"q", 12},  {"w", 13},  {"e", 14},  {"r", 15},  {"y", 16},
    {"t", 17},  {"1", 18},  {"2", 19},  {"3", 20},  {"4", 21},  {"6", 22},  {"5", 23},  {"=", 24},
    {"9", 25},  {"7", 26},  {"-", 27},  {"8", 28},  {"0", 29},  {"]", 30},  {"o", 31},  {"u", 32},
    {"[", 33},  {"i", 34},  {"p", 35},  {"l", 37},  {"j", 38},  {"'", 39},  {"k", 40},  {";", 41},
    {"\\", 42}, {",", 43},  {"/", 44},  {"n", 45},  {"m", 46},  {".", 47},  {"`", 50},  {"§", 10},
    {"return", 36},        {"enter", 36},         {"tab", 48},          {"space", 49},
    {"delete", 51},        {"backspace", 51},     {"escape", 53},       {"esc", 53},
    {"forward-delete", 117}, {"home", 115},       {"end", 119},         {"pageup", 116},
    {"pagedown", 121},     {"left", 123},         {"right", 124},       {"down", 125},
    {"up", 126},           {"keypad-enter", 76},  {"grave", 50},        {"minus", 27},
    {"equal", 24},         {"plus", 24},          {"f1", 122},           {"f2", 120},          {"f3", 99},
    {"f4", 118},           {"f5", 96},            {"f6", 97},           {"f7", 98},
    {"f8", 100},           {"f9", 101},           {"f10", 109},         {"f11", 103},
    {"f12", 111},
    // Modifiers, left-hand keys first.
    {"cmd", 55},           {"command", 55},       {"rcmd", 54},         {"shift", 56},
    {"rshift", 60},        {"opt", 58},           {"option", 58},       {"alt", 58},
    {"ropt", 61},          {"ctrl", 59},          {"control", 59},      {"rctrl", 62},
    {"fn", 63},            {"capslock", 57},
};

// Left and right keys share a flag. The 0 for other keys is what is_modifier_key tests, so a new
// modifier must be added here as well as to the table.
sys::CGEventFlags modifier_flag(sys::CGKeyCode key) {
    switch (key) {
        case 54: case 55: return sys::kCGEventFlagMaskCommand;
        case 56: case 60: return sys::kCGEventFlagMaskShift;
        case 58: case 61: return sys::kCGEventFlagMaskAlternate;
        case 59: case 62: return sys::kCGEventFlagMaskControl;
        case 63: return sys::kCGEventFlagMaskSecondaryFn;
        case 57: return sys::kCGEventFlagMaskAlphaShift;
        default: return 0;
    }
}

// Guards the set behind held(). It is not recursive, so code holding it must not call key_down,
// key_up or held_flags.
std::mutex keyboard_mutex;
std::set<sys::CGKeyCode>& held() {
    // Allocated once and not destroyed, so threads still running at exit can use it.
    static auto* h = new std::set<sys::CGKeyCode>();
    return *h;
}

// The caller must hold keyboard_mutex. Flags are rebuilt from the whole set, so with both shift
// keys down, letting go of one leaves the shift flag on.
sys::CGEventFlags flags_locked() {
    sys::CGEventFlags flags = 0;
    for (sys::CGKeyCode k : held()) flags |= modifier_flag(k);
    return flags;
}

}  // namespace

// Longer names match in any case. A single capital misses the table and is looked up again as its
// small letter: "A" gives code 0, with no shift implied.
std::optional<sys::CGKeyCode> key_code(std::string_view name) {
    std::string lower(name);
    if (lower.size() > 1) {
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    }
    for (const auto& k : kKeys) {
        if (lower == k.name) return k.code;
    }
    // Capital letters name their keys too.
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') return key_code(std::string(1, static_cast<char>(name[0] - 'A' + 'a')));
    return std::nullopt;
}

// Code 36 gives "return" rather than "enter", the earlier entry. A code outside the table comes
// back as its decimal number.
std::string key_name(sys::CGKeyCode key) {
    for (const auto& k : kKeys) {
        if (k.code == key) return k.name;
    }
    return std::to_string(key);
}

bool is_modifier_key(sys::CGKeyCode key) { return modifier_flag(key) != 0; }

sys::CGEventFlags held_flags() {
    std::lock_guard lock(keyboard_mutex);
    return flags_locked();
}

std::vector<sys::CGKeyCode> held_keys() {
    std::lock_guard lock(keyboard_mutex);
    // A copy made under the lock, in ascending code order rather than the order of pressing.
    return {held().begin(), held().end()};
}

// A key already in the set counts as an autorepeat. The flags are read after the insert, so a
// modifier's own press carries its flag, and the event is posted after the lock is released.
void key_down(sys::CGKeyCode key) {
    sys::CGEventFlags flags;
    bool repeat;
    {
        std::lock_guard lock(keyboard_mutex);
        repeat = !held().insert(key).second;
        flags = flags_locked();
    }
    if (is_modifier_key(key)) {
        // A held modifier does not repeat, so a second press posts nothing.
        if (!repeat) post_flags_changed(flags, key);
    } else {
        post_key(key, flags, true, repeat);
    }
}

void key_up(sys::CGKeyCode key) {
    sys::CGEventFlags flags;
    bool was_held;
    {
        std::lock_guard lock(keyboard_mutex);
        // Erased before the flags are computed, so the event for releasing the one held shift no
        // longer shows shift.
        was_held = held().erase(key) > 0;
        flags = flags_locked();
    }
    if (is_modifier_key(key)) {
        if (was_held) post_flags_changed(flags, key);
    } else {
        // Posted even if the key was not recorded as held, unlike a modifier's release.
        post_key(key, flags, false);
    }
}

namespace {

// The keys of "cmd+shift+tab", or what is wrong with it.
std::variant<std::vector<sys::CGKeyCode>, std::string> parse_chord(std::string_view chord) {
    std::vector<sys::CGKeyCode> keys;
    size_t start = 0;
    for (;;) {
        size_t plus = chord.find('+', start);
        std::string_view part = chord.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        // Catches an empty chord, a doubled plus and a trailing one. The plus sign is always a
        // separator, so that key has to be written "plus" or "=".
        if (part.empty()) return "empty key name in \"" + std::string(chord) + "\"";
        auto code = key_code(part);
        // Tests whether a code was found, not its value: 0 is the valid code of "a".
        if (!code) return "unknown key \"" + std::string(part) + "\" in \"" + std::string(chord) + "\"";
        keys.push_back(*code);
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // The last key is exempt, so a lone "cmd" is a valid chord.
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        if (!is_modifier_key(keys[i])) return "only modifiers can come before the last key of \"" + std::string(chord) + "\"";
    }
    return keys;
}

}  // namespace

// Runs the same parser as type_chord but posts nothing, so a chord can be checked ahead of use.
std::optional<std::string> chord_problem(std::string_view chord) {
    auto parsed = parse_chord(chord);
    if (auto* problem = std::get_if<std::string>(&parsed)) return *problem;
    return std::nullopt;
}

// Returns the problem, or nothing on success. Parsing finishes before the first press, so a bad
// chord leaves the keyboard untouched.
std::optional<std::string> type_chord(std::string_view chord) {
    auto parsed = parse_chord(chord);
    if (auto* problem = std::get_if<std::string>(&parsed)) return *problem;
    auto keys = std::get<std::vector<sys::CGKeyCode>>(std::move(parsed));
    // A successful parse holds at least one key, so back() is valid.
    sys::CGKeyCode last = keys.back();
    keys.pop_back();
    std::vector<sys::CGKeyCode> pressed;
    for (sys::CGKeyCode k : keys) {
        bool already;
        {
            // Locked just for this look-up, because key_down takes the same mutex.
            std::lock_guard lock(keyboard_mutex);
            already = held().count(k) > 0;
        }
        // A modifier the user of these calls already holds is neither pressed nor recorded, so it
        // is still down after the chord.
        if (already) continue;
        key_down(k);
        pressed.push_back(k);
    }
    key_down(last);
    key_up(last);
    // Released in reverse: "cmd+shift+tab" goes down as 55, 56, 48 and up as 48, 56, 55.
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) key_up(*it);
    return std::nullopt;
}

// Forgets the held keys without posting any release events. A later key_up of a modifier then
// finds nothing held and stays silent.
void release_all_keys() {
    std::lock_guard lock(keyboard_mutex);
    held().clear();
}

}  // namespace sim
