// Scenes: a whole desktop read from JSON, checked before it replaces the
// current one. Every refusal names the place and the problem.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "macos_sim/control.hpp"
#include "object.hpp"
#include "scene_json.hpp"
#include "world.hpp"

namespace sim {

// Turns JSON text into a complete simulated desktop, or into one message that says where the text
// is wrong. Each public loader ends in `load`, which limits the size, parses the JSON, has `parse`
// build a separate World and hands that to `install_world` once it is finished. The small typed
// readers check one value each and report through `fail`, whose exception `load` turns into the
// returned message. `read_window_spec`, `read_app_spec` and `read_rect` reuse these readers for
// single pieces and let the exception reach their caller.
std::string_view default_scene_text();  // default_scene.cpp

namespace {

using nlohmann::json;

// 16 << 20 is 16777216 bytes. `load` refuses only what is larger, so a text of exactly this size
// still passes.
constexpr size_t kMaxSceneBytes = 16 << 20;

// Leaves by exception, so a reader can stop at the first problem from any depth without passing an
// error back. `noreturn` lets functions such as `policy` end on a call to it without a return
// value.
[[noreturn]] void fail(const std::string& where, const std::string& what) { throw JsonProblem{where, what}; }

// Also serves as the check that the value is an object at all, so it comes before any member is
// read. Refusing unknown keys turns a misspelt optional key into an error instead of a silently
// used default. A new key must be added to the list at the call as well as to the code that reads
// it.
void check_keys(const json& object, const std::string& where, std::initializer_list<const char*> allowed) {
    if (!object.is_object()) fail(where, "expected an object");
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        if (std::find_if(allowed.begin(), allowed.end(), [&](const char* k) { return key == k; }) == allowed.end()) {
            fail(where, "unknown key \"" + key + "\"");
        }
    }
}

// Both bounds are inclusive. Callers narrow the result with a `static_cast`, so the range they
// pass must fit the target type. A number written as 3.0 is refused, because the JSON library
// holds it as a floating-point value.
int64_t integer(const json& v, const std::string& where, int64_t lo, int64_t hi) {
    if (!v.is_number_integer()) fail(where, "expected an integer");
    auto x = v.get<int64_t>();
    if (x < lo || x > hi) fail(where, "out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")");
    return x;
}

// Takes integers as well as fractions, and checks no range; a caller that needs one, as for a
// display's scale, checks it afterwards.
double number(const json& v, const std::string& where) {
    if (!v.is_number()) fail(where, "expected a number");
    return v.get<double>();
}

bool boolean(const json& v, const std::string& where) {
    if (!v.is_boolean()) fail(where, "expected true or false");
    return v.get<bool>();
}

std::string text(const json& v, const std::string& where) {
    if (!v.is_string()) fail(where, "expected a string");
    return v.get<std::string>();
}

// Lets a scene say "none" with null. An absent key is a different case: callers test for it first
// and then keep the field's initial value.
std::optional<std::string> optional_text(const json& v, const std::string& where) {
    if (v.is_null()) return std::nullopt;
    return text(v, where);
}

// Takes raw code units so that a scene can hold text no valid JSON string can, such as a lone
// surrogate 0xD800. [72, 105] gives "Hi"; a bad entry is reported with its index, as in
// `title_utf16[1]`.
std::u16string utf16_units(const json& v, const std::string& where) {
    if (!v.is_array()) fail(where, "expected an array of UTF-16 code units");
    std::u16string out;
    for (size_t i = 0; i < v.size(); ++i) {
        out.push_back(static_cast<char16_t>(integer(v[i], where + "[" + std::to_string(i) + "]", 0, 0xFFFF)));
    }
    return out;
}

sys::CGRect rect(const json& v, const std::string& where) {
    // The type and size tests come before the indexing below, which relies on four numeric
    // elements being there.
    if (!v.is_array() || v.size() != 4 || !std::all_of(v.begin(), v.end(), [](const json& x) { return x.is_number(); })) {
        fail(where, "expected an array of four numbers [x, y, width, height]");
    }
    sys::CGRect r{{v[0].get<double>(), v[1].get<double>()}, {v[2].get<double>(), v[3].get<double>()}};
    // The origin may be negative, as for a display to the left of the main one. A width or height
    // of zero is accepted.
    if (r.size.width < 0 || r.size.height < 0) fail(where, "width and height must not be negative");
    return r;
}

uint32_t color(const json& v, const std::string& where) {
    std::string s = text(v, where);
    // The digits are checked here because `std::stoul` alone would accept a sign or leading blanks
    // and stop quietly at the first bad character. The cast to `unsigned char` is needed since
    // `isxdigit` is undefined for negative values.
    if (s.size() != 7 || s[0] != '#' ||
        !std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        fail(where, "expected a colour \"#rrggbb\"");
    }
    // Six hex digits fit in 24 bits, so the cast loses nothing: "#ff8000" becomes 0xff8000, which
    // is 16744448.
    return static_cast<uint32_t>(std::stoul(s.substr(1), nullptr, 16));
}

// The object's single key names the kind of value and its member holds the data, as in {"point":
// [10, 20]}. Null returns the spec as it was constructed. An empty object, or one with two kinds,
// is refused, so the choice below is never ambiguous.
AxValueSpec ax_value(const json& v, const std::string& where) {
    AxValueSpec spec;
    if (v.is_null()) return spec;
    if (!v.is_object() || v.size() != 1) fail(where, "expected null or an object with one of string, utf16, number, bool, point, size, rect, error");
    auto first = v.begin();
    const std::string kind = first.key();
    const json& value = first.value();
    if (kind == "string") {
        spec.type = AxValueSpec::Type::String;
        spec.text = utf8_to_utf16(text(value, where + ".string"));
    } else if (kind == "utf16") {
        spec.type = AxValueSpec::Type::String;
        spec.text = utf16_units(value, where + ".utf16");
    } else if (kind == "number") {
        spec.type = AxValueSpec::Type::Number;
        spec.numbers[0] = number(value, where + ".number");
    } else if (kind == "bool") {
        spec.type = AxValueSpec::Type::Boolean;
        spec.boolean = boolean(value, where + ".bool");
    } else if (kind == "point" || kind == "size") {
        if (!value.is_array() || value.size() != 2) fail(where + "." + kind, "expected two numbers");
        // Points and sizes share the first two number slots, so only the type tells them apart. A
        // rect below fills all four in the order x, y, width, height.
        spec.type = kind == "point" ? AxValueSpec::Type::Point : AxValueSpec::Type::Size;
        spec.numbers[0] = number(value[0], where + "." + kind + "[0]");
        spec.numbers[1] = number(value[1], where + "." + kind + "[1]");
    } else if (kind == "rect") {
        auto r = rect(value, where + ".rect");
        spec.type = AxValueSpec::Type::Rect;
        spec.numbers[0] = r.origin.x;
        spec.numbers[1] = r.origin.y;
        spec.numbers[2] = r.size.width;
        spec.numbers[3] = r.size.height;
    } else if (kind == "error") {
        spec.type = AxValueSpec::Type::Error;
        // Only negative codes are accepted, so an override of this kind cannot carry zero.
        spec.error = static_cast<int32_t>(integer(value, where + ".error", -30000, -1));
    } else {
        fail(where, "unknown value kind \"" + kind + "\"");
    }
    return spec;
}

// A window's "spaces": true for "all", else the ids (at least one).
bool read_spaces(const json& js, const std::string& where, std::vector<uint64_t>& ids) {
    // For "all" the list stays empty and the return value alone carries the meaning. The ids are
    // checked for range here but not for existence; `parse` does that itself afterwards.
    if (js.is_string() && js.get<std::string>() == "all") return true;
    if (!js.is_array() || js.empty()) fail(where, "expected \"all\" or a non-empty array of Space ids");
    for (size_t i = 0; i < js.size(); ++i) {
        ids.push_back(static_cast<uint64_t>(integer(js[i], where + "[" + std::to_string(i) + "]", 1, INT64_MAX)));
    }
    return false;
}

// The numbers match AppKit's activation policies. `parse` depends on regular being 0 when it picks
// the front application of a Space.
int64_t policy(const json& v, const std::string& where) {
    std::string p = text(v, where);
    if (p == "regular") return 0;
    if (p == "accessory") return 1;
    if (p == "prohibited") return 2;
    fail(where, "expected \"regular\", \"accessory\" or \"prohibited\"");
}

// Fills a local World, so a refusal part-way simply drops it. The order of the sections matters:
// windows refer to Spaces, stacking refers to windows, and the choice of front applications needs
// the stacking. Members are read only after `contains`, because `operator[]` on a const JSON
// object is undefined for a missing key.
World parse(const json& root) {
    check_keys(root, "top level", {"displays", "apps", "stacking", "permissions", "keyboard"});
    World w;
    // The starting layout; a "keyboard" section further down replaces single keys of it.
    w.keyboard = us_keyboard();

    // Displays and Spaces.
    if (!root.contains("displays") || !root["displays"].is_array() || root["displays"].empty()) {
        fail("displays", "expected a non-empty array");
    }
    int mains = 0;
    for (size_t i = 0; i < root["displays"].size(); ++i) {
        const json& jd = root["displays"][i];
        std::string where = "displays[" + std::to_string(i) + "]";
        check_keys(jd, where, {"id", "uuid", "identifier", "frame", "scale", "main", "spaces", "current"});
        Display d;
        if (!jd.contains("id")) fail(where, "missing \"id\"");
        d.id = static_cast<uint32_t>(integer(jd["id"], where + ".id", 1, 0xFFFFFFFF));
        // Finds displays from earlier rounds only, since this one joins the world at the end of
        // its round.
        if (w.display(d.id)) fail(where + ".id", "duplicate display id " + std::to_string(d.id));
        d.uuid = jd.contains("uuid") ? text(jd["uuid"], where + ".uuid") : "";
        // An absent identifier falls back to the uuid, while an explicit null means the display
        // has none.
        d.identifier = jd.contains("identifier") ? optional_text(jd["identifier"], where + ".identifier")
                                                 : std::optional<std::string>(d.uuid);
        // An empty identifier, whether written in the scene or taken over from the uuid, counts as
        // none.
        if (d.identifier && d.identifier->empty()) d.identifier.reset();
        d.frame = jd.contains("frame") ? rect(jd["frame"], where + ".frame") : sys::CGRect{{0, 0}, {1728, 1117}};
        d.scale = jd.contains("scale") ? number(jd["scale"], where + ".scale") : 2.0;
        // The scale must be above 0 and may be at most 8, with 8 itself accepted.
        if (d.scale <= 0 || d.scale > 8) fail(where + ".scale", "expected a scale between 0 and 8");
        d.main = jd.contains("main") && boolean(jd["main"], where + ".main");
        mains += d.main ? 1 : 0;
        if (!jd.contains("spaces") || !jd["spaces"].is_array() || jd["spaces"].empty()) {
            fail(where + ".spaces", "expected a non-empty array");
        }
        for (size_t k = 0; k < jd["spaces"].size(); ++k) {
            const json& js = jd["spaces"][k];
            std::string sw = where + ".spaces[" + std::to_string(k) + "]";
            check_keys(js, sw, {"id", "type", "front", "uuid"});
            if (!js.contains("id")) fail(sw, "missing \"id\"");
            Space s;
            s.id = static_cast<uint64_t>(integer(js["id"], sw + ".id", 1, INT64_MAX));
            // Space ids must be unique over all displays, not just within one, because a single
            // map keyed by id holds them.
            if (w.spaces.count(s.id)) fail(sw + ".id", "duplicate Space id " + std::to_string(s.id));
            s.type = js.contains("type") ? static_cast<int32_t>(integer(js["type"], sw + ".type", INT32_MIN, INT32_MAX)) : 0;
            // 0 stands for "not given", which the lower bound of 1 keeps apart from a real pid.
            // Whether the pid exists can be checked only once the applications are read.
            s.front_pid = js.contains("front") ? static_cast<pid_t>(integer(js["front"], sw + ".front", 1, INT32_MAX)) : 0;
            s.uuid = js.contains("uuid") ? text(js["uuid"], sw + ".uuid") : "space-" + std::to_string(s.id);
            // The link is kept in both directions: the Space stores its display, and the display
            // lists its Spaces in file order.
            s.display = d.id;
            d.spaces.push_back(s.id);
            w.spaces[s.id] = s;
        }
        // Without "current" the first listed Space is shown. `front()` is valid because an empty
        // "spaces" array was refused above.
        d.current = jd.contains("current") ? static_cast<uint64_t>(integer(jd["current"], where + ".current", 1, INT64_MAX))
                                           : d.spaces.front();
        if (std::find(d.spaces.begin(), d.spaces.end(), d.current) == d.spaces.end()) {
            fail(where + ".current", "Space " + std::to_string(d.current) + " is not one of this display's Spaces");
        }
        w.displays.push_back(std::move(d));
    }
    if (mains > 1) fail("displays", "more than one display is marked \"main\"");
    // Leaves exactly one main display: two marked ones are refused above, and with none marked the
    // first takes the role. This has to be settled before windows are read, since those without
    // "spaces" ask for the main display's current Space.
    if (mains == 0) w.displays.front().main = true;

    // Applications and their windows.
    const json apps = root.contains("apps") ? root["apps"] : json::array();
    if (!apps.is_array()) fail("apps", "expected an array");
    // Held back until all applications are read, because an application enters `w.apps` only at
    // the end of its round and could not be looked up earlier.
    std::vector<std::pair<pid_t, uint32_t>> focused;
    // Remembers the order in which windows appear in the file, which the map keyed by window
    // number does not. Element ids and the default stacking are both assigned in this order.
    std::vector<uint32_t> file_order;
    for (size_t i = 0; i < apps.size(); ++i) {
        const json& ja = apps[i];
        std::string where = "apps[" + std::to_string(i) + "]";
        check_keys(ja, where, {"pid", "bundle_id", "name", "executable", "bundle_path", "icon", "policy",
                               "finished_launching", "args", "windows", "ui", "children", "focused_window",
                               "unresponsive", "refuses_activation"});
        App a;
        if (!ja.contains("pid")) fail(where, "missing \"pid\"");
        a.pid = static_cast<pid_t>(integer(ja["pid"], where + ".pid", 1, INT32_MAX));
        // This pid is reserved for the entry that is added for this process near the end.
        if (a.pid == kSelfPid) fail(where + ".pid", "pid " + std::to_string(a.pid) + " is this process's own");
        if (w.app(a.pid)) fail(where + ".pid", "duplicate pid " + std::to_string(a.pid));
        if (ja.contains("bundle_id")) a.bundle_id = optional_text(ja["bundle_id"], where + ".bundle_id");
        if (ja.contains("name")) {
            if (auto n = optional_text(ja["name"], where + ".name")) a.name = utf8_to_utf16(*n);
        }
        if (ja.contains("executable")) a.executable = optional_text(ja["executable"], where + ".executable");
        if (ja.contains("bundle_path")) a.bundle_path = optional_text(ja["bundle_path"], where + ".bundle_path");
        // There are three cases: an absent icon gets the default one, null leaves the field as App
        // initialises it, and an object starts from the default and changes only the keys it
        // gives.
        if (!ja.contains("icon")) {
            a.icon = IconSpec{};
        } else if (!ja["icon"].is_null()) {
            const json& ji = ja["icon"];
            check_keys(ji, where + ".icon", {"width", "height", "color", "tiff"});
            IconSpec icon;
            if (ji.contains("width")) icon.width = static_cast<uint32_t>(integer(ji["width"], where + ".icon.width", 1, 4096));
            if (ji.contains("height")) icon.height = static_cast<uint32_t>(integer(ji["height"], where + ".icon.height", 1, 4096));
            if (ji.contains("color")) icon.color = color(ji["color"], where + ".icon.color");
            if (ji.contains("tiff")) icon.has_tiff = boolean(ji["tiff"], where + ".icon.tiff");
            a.icon = icon;
        }
        if (ja.contains("policy")) a.policy = policy(ja["policy"], where + ".policy");
        if (ja.contains("finished_launching")) a.finished_launching = boolean(ja["finished_launching"], where + ".finished_launching");
        if (ja.contains("unresponsive")) a.unresponsive = boolean(ja["unresponsive"], where + ".unresponsive");
        if (ja.contains("refuses_activation")) a.refuses_activation = boolean(ja["refuses_activation"], where + ".refuses_activation");
        if (ja.contains("args")) {
            if (!ja["args"].is_array()) fail(where + ".args", "expected an array of strings");
            for (size_t k = 0; k < ja["args"].size(); ++k) {
                a.args.push_back(text(ja["args"][k], where + ".args[" + std::to_string(k) + "]"));
            }
        }
        if (ja.contains("ui")) {
            if (!ja["ui"].is_array()) fail(where + ".ui", "expected an array");
            for (size_t k = 0; k < ja["ui"].size(); ++k) {
                const json& ju = ja["ui"][k];
                std::string uw = where + ".ui[" + std::to_string(k) + "]";
                check_keys(ju, uw, {"id", "role", "title", "frame", "children"});
                UiElement u;
                if (!ju.contains("id")) fail(uw, "missing \"id\"");
                u.id = static_cast<uint64_t>(integer(ju["id"], uw + ".id", 1, INT64_MAX));
                // Element ids need to be unique within one application only; two applications may
                // use the same id.
                if (a.ui.count(u.id)) fail(uw + ".id", "duplicate element id " + std::to_string(u.id));
                u.role = ju.contains("role") ? text(ju["role"], uw + ".role") : "AXGroup";
                if (ju.contains("title")) {
                    if (auto t = optional_text(ju["title"], uw + ".title")) u.title = utf8_to_utf16(*t);
                }
                if (ju.contains("frame")) u.frame = rect(ju["frame"], uw + ".frame");
                if (ju.contains("children")) {
                    if (!ju["children"].is_array()) fail(uw + ".children", "expected an array of element ids");
                    for (size_t c = 0; c < ju["children"].size(); ++c) {
                        u.children.push_back(static_cast<uint64_t>(
                            integer(ju["children"][c], uw + ".children[" + std::to_string(c) + "]", 1, INT64_MAX)));
                    }
                }
                a.ui[u.id] = u;
            }
        }
        if (ja.contains("children")) {
            if (!ja["children"].is_array()) fail(where + ".children", "expected an array of element ids");
            for (size_t c = 0; c < ja["children"].size(); ++c) {
                a.app_children.push_back(static_cast<uint64_t>(
                    integer(ja["children"][c], where + ".children[" + std::to_string(c) + "]", 1, INT64_MAX)));
            }
        }
        // Children are checked after the whole "ui" array is read, so an element may name one that
        // is listed later, such as element 1 naming element 2 below it.
        for (uint64_t c : a.app_children) {
            if (!a.ui.count(c)) fail(where + ".children", "no element " + std::to_string(c) + " in \"ui\"");
        }
        for (const auto& [id, u] : a.ui) {
            for (uint64_t c : u.children) {
                if (!a.ui.count(c)) fail(where + ".ui", "element " + std::to_string(id) + " names unknown child " + std::to_string(c));
            }
        }
        const json windows = ja.contains("windows") ? ja["windows"] : json::array();
        if (!windows.is_array()) fail(where + ".windows", "expected an array");
        for (size_t k = 0; k < windows.size(); ++k) {
            const json& jw = windows[k];
            std::string ww = where + ".windows[" + std::to_string(k) + "]";
            check_keys(jw, ww, {"number", "title", "title_utf16", "ws_name", "ws_title", "bounds", "level", "layer",
                                "spaces", "minimized", "role", "subrole", "element_id", "ax", "window_number",
                                "ax_overrides", "image_unreadable", "tabs", "script_id"});
            Window win;
            win.pid = a.pid;
            if (!jw.contains("number")) fail(ww, "missing \"number\"");
            win.number = static_cast<uint32_t>(integer(jw["number"], ww + ".number", 1, 0xFFFFFFFF));
            // Window numbers are unique over all applications, because one map holds the windows
            // of them all.
            if (w.windows.count(win.number)) fail(ww + ".number", "duplicate window number " + std::to_string(win.number));
            if (jw.contains("title") && jw.contains("title_utf16")) fail(ww, "give \"title\" or \"title_utf16\", not both");
            if (jw.contains("title")) win.title = utf8_to_utf16(text(jw["title"], ww + ".title"));
            if (jw.contains("title_utf16")) win.title = utf16_units(jw["title_utf16"], ww + ".title_utf16");
            if (jw.contains("ws_name")) {
                if (auto t = optional_text(jw["ws_name"], ww + ".ws_name")) win.ws_name = utf8_to_utf16(*t);
            }
            if (jw.contains("ws_title")) {
                // A null title ends up as no value, while an absent key leaves the field as Window
                // initialises it.
                if (jw["ws_title"].is_null()) {
                    win.ws_title = std::u16string();
                    win.ws_title.reset();
                } else {
                    win.ws_title = utf8_to_utf16(text(jw["ws_title"], ww + ".ws_title"));
                }
            }
            win.bounds = jw.contains("bounds") ? rect(jw["bounds"], ww + ".bounds") : sys::CGRect{{100, 100}, {800, 600}};
            if (jw.contains("level")) win.level = static_cast<int32_t>(integer(jw["level"], ww + ".level", INT32_MIN, INT32_MAX));
            // The layer follows the level unless it is given: level 3 without "layer" gives layer
            // 3.
            win.layer = jw.contains("layer") ? static_cast<int32_t>(integer(jw["layer"], ww + ".layer", INT32_MIN, INT32_MAX))
                                             : win.level;
            if (jw.contains("spaces")) {
                win.all_spaces = read_spaces(jw["spaces"], ww + ".spaces", win.spaces);
                // For "all" the list is empty, so the loop has nothing to check.
                for (size_t s = 0; s < win.spaces.size(); ++s) {
                    uint64_t id = win.spaces[s];
                    if (!w.spaces.count(id)) fail(ww + ".spaces[" + std::to_string(s) + "]", "unknown Space " + std::to_string(id));
                }
            } else {
                // The displays are complete by now, including the choice of the main one, which
                // this answer depends on.
                win.spaces.push_back(w.main_current_space());
            }
            if (jw.contains("minimized")) win.minimized = boolean(jw["minimized"], ww + ".minimized");
            if (jw.contains("role")) win.role = text(jw["role"], ww + ".role");
            if (jw.contains("subrole")) win.subrole = text(jw["subrole"], ww + ".subrole");
            if (jw.contains("element_id")) {
                win.element_id = static_cast<uint64_t>(integer(jw["element_id"], ww + ".element_id", 1, INT64_MAX));
                // UI elements and windows of one application share one set of ids. "ui" is read
                // before "windows" above, so `a.ui` is already complete here. The loop below
                // compares with this application's earlier windows, which are already in
                // `w.windows`.
                if (a.ui.count(win.element_id)) fail(ww + ".element_id", "element id " + std::to_string(win.element_id) + " is taken");
                for (const auto& [n, other] : w.windows) {
                    if (other.pid == a.pid && other.element_id == win.element_id) {
                        fail(ww + ".element_id", "element id " + std::to_string(win.element_id) + " is taken");
                    }
                }
            }
            if (jw.contains("ax")) win.has_ax = boolean(jw["ax"], ww + ".ax");
            if (jw.contains("window_number")) win.has_window_number = boolean(jw["window_number"], ww + ".window_number");
            if (jw.contains("image_unreadable")) win.image_unreadable = boolean(jw["image_unreadable"], ww + ".image_unreadable");
            if (jw.contains("ax_overrides")) {
                if (!jw["ax_overrides"].is_object()) fail(ww + ".ax_overrides", "expected an object of attribute values");
                for (const auto& [attr, value] : jw["ax_overrides"].items()) {
                    // A null override is stored as well, as a spec left as constructed, so the
                    // attribute still gets an entry.
                    win.ax[attr] = ax_value(value, ww + ".ax_overrides." + attr);
                }
            }
            win.browser = read_browser_window(jw, ww);
            // 0 means the scene gave no id, since `read_browser_window` accepts ids from 1 up. The
            // window number then stands in: window 42 gets script id 42.
            if (win.browser && win.browser->script_id == 0) win.browser->script_id = win.number;
            file_order.push_back(win.number);
            w.windows[win.number] = std::move(win);
        }
        if (ja.contains("focused_window")) {
            auto n = static_cast<uint32_t>(integer(ja["focused_window"], where + ".focused_window", 1, 0xFFFFFFFF));
            focused.emplace_back(a.pid, n);
        }
        w.apps.push_back(std::move(a));
    }
    for (auto& [pid, n] : focused) {
        Window* win = w.window(n);
        // The window must exist and belong to the application that names it. It may be minimized;
        // only the automatic choice further down skips such windows.
        if (!win || win->pid != pid) {
            fail("apps (pid " + std::to_string(pid) + ").focused_window", "window " + std::to_string(n) + " is not one of its windows");
        }
        w.app(pid)->focused_window = n;
    }
    // Element ids for the windows that have none.
    for (auto& a : w.apps) {
        // Numbering starts above the highest id the application already uses, in its UI elements
        // or its windows. With elements 1 and 2 and a window given 10, `next_element_id` becomes
        // 11; with no ids at all it becomes 1, so 0 keeps meaning "none". This has to wait until
        // all windows are read, or a new id could collide with one given later in the file.
        uint64_t top = 0;
        for (const auto& [id, u] : a.ui) top = std::max(top, id);
        for (const auto& [n, win] : w.windows) {
            if (win.pid == a.pid) top = std::max(top, win.element_id);
        }
        a.next_element_id = top + 1;
        for (uint32_t n : file_order) {
            Window& win = w.windows.at(n);
            if (win.pid == a.pid && win.element_id == 0) win.element_id = w.allocate_element_id(a);
        }
    }

    // Stacking order: as listed, then the other windows in file order.
    if (root.contains("stacking")) {
        const json& js = root["stacking"];
        if (!js.is_array()) fail("stacking", "expected an array of window numbers");
        for (size_t i = 0; i < js.size(); ++i) {
            auto n = static_cast<uint32_t>(integer(js[i], "stacking[" + std::to_string(i) + "]", 1, 0xFFFFFFFF));
            if (!w.windows.count(n)) fail("stacking[" + std::to_string(i) + "]", "unknown window " + std::to_string(n));
            // A repeat would put a window at two depths, so each number may be listed once.
            if (std::find(w.stacking.begin(), w.stacking.end(), n) != w.stacking.end()) {
                fail("stacking[" + std::to_string(i) + "]", "window " + std::to_string(n) + " listed twice");
            }
            w.stacking.push_back(n);
        }
    }
    // Appends what "stacking" left out, so that each window has exactly one place. With windows 5,
    // 7 and 9 in the file and "stacking" [9], the order is 9, 5, 7.
    for (uint32_t n : file_order) {
        if (std::find(w.stacking.begin(), w.stacking.end(), n) == w.stacking.end()) w.stacking.push_back(n);
    }

    // Front application of each Space: as given, else the owner of its frontmost window.
    for (auto& [id, s] : w.spaces) {
        if (s.front_pid != 0) {
            // This process's own entry is not in `w.apps` yet, so a Space cannot name its pid as
            // the front one.
            if (!w.app(s.front_pid)) fail("displays (Space " + std::to_string(id) + ").front", "unknown pid " + std::to_string(s.front_pid));
            continue;
        }
        for (uint32_t n : w.stacking) {
            const Window& win = w.windows.at(n);
            const App* owner = w.app(win.pid);
            // The first match in stacking order wins. Only an ordinary window counts: not
            // minimized, at level 0, owned by an application with the regular policy, and assigned
            // to this Space by id rather than shown on all. If none qualifies, `front_pid` stays
            // 0.
            if (!win.minimized && win.level == 0 && owner && owner->policy == 0 && !win.all_spaces &&
                std::find(win.spaces.begin(), win.spaces.end(), id) != win.spaces.end()) {
                s.front_pid = win.pid;
                break;
            }
        }
    }
    for (auto& a : w.apps) {
        // A focus given in the scene is kept. Otherwise the first window from `windows_of` that is
        // not minimized is taken, and an application without one stays without focus.
        if (a.focused_window) continue;
        for (uint32_t n : w.windows_of(a.pid)) {
            if (!w.windows.at(n).minimized) {
                a.focused_window = n;
                break;
            }
        }
    }

    if (root.contains("permissions")) {
        const json& jp = root["permissions"];
        check_keys(jp, "permissions", {"accessibility", "screen_recording", "input_monitoring", "automation"});
        // Each permission is optional; an absent key keeps the default that the World starts with.
        if (jp.contains("accessibility")) w.permissions.accessibility = boolean(jp["accessibility"], "permissions.accessibility");
        if (jp.contains("screen_recording")) w.permissions.screen_recording = boolean(jp["screen_recording"], "permissions.screen_recording");
        if (jp.contains("input_monitoring")) {
            std::string im = text(jp["input_monitoring"], "permissions.input_monitoring");
            if (im == "granted") {
                w.permissions.input_monitoring = sys::kIOHIDAccessTypeGranted;
            } else if (im == "denied") {
                w.permissions.input_monitoring = sys::kIOHIDAccessTypeDenied;
            } else if (im == "unknown") {
                w.permissions.input_monitoring = sys::kIOHIDAccessTypeUnknown;
            } else {
                fail("permissions.input_monitoring", "expected \"granted\", \"denied\" or \"unknown\"");
            }
        }
    }
    if (root.contains("permissions") && root["permissions"].contains("automation")) {
        const json& ja = root["permissions"]["automation"];
        if (!ja.is_object()) fail("permissions.automation", "expected an object of bundle id to true or false");
        auto& denied = w.permissions.automation_denied;
        for (const auto& [bundle, granted] : ja.items()) {
            // Only refusals are recorded; an entry set to true is checked and then leaves no
            // trace. {"b": false, "a": false, "c": true} gives the list a, b.
            if (!boolean(granted, "permissions.automation." + bundle)) denied.push_back(bundle);
        }
        std::sort(denied.begin(), denied.end());
    }
    if (root.contains("keyboard")) {
        const json& jk = root["keyboard"];
        if (!jk.is_object()) fail("keyboard", "expected an object of key code to [plain, shifted]");
        for (const auto& [code, chars] : jk.items()) {
            std::string kw = "keyboard." + code;
            int key = -1;
            try {
                size_t used = 0;
                key = std::stoi(code, &used);
                // `std::stoi` stops at the first character that is not a digit, so the consumed
                // length must match the whole key. "12ab" reads as 12 with 2 of 4 characters used
                // and is turned into -1, which the range check below refuses. Text without a
                // number, or with one too large for an int, throws and ends up the same way.
                if (used != code.size()) key = -1;
            } catch (const std::exception&) {
                key = -1;
            }
            if (key < 0 || key > 127) fail(kw, "expected a key code from 0 to 127");
            if (!chars.is_array() || chars.size() != 2) fail(kw, "expected [plain, shifted]");
            // Replaces both characters of this one key; keys that the scene does not mention keep
            // the US layout. The range check above makes the narrowing cast exact.
            w.keyboard.keys[static_cast<uint16_t>(key)] = {utf8_to_utf16(text(chars[0], kw + "[0]")),
                                                           utf8_to_utf16(text(chars[1], kw + "[1]"))};
        }
    }

    // This process is a running application too (an accessory one, like a menu-bar utility).
    App self;
    self.pid = kSelfPid;
    self.bundle_id = "app.korvel.Korvel";
    self.name = u"Korvel";
    self.executable = "/Applications/Korvel.app/Contents/MacOS/Korvel";
    self.bundle_path = "/Applications/Korvel.app";
    self.icon = IconSpec{};
    self.policy = 1;
    // Added after the front and focus choices, so the steps above work on the scene's own
    // applications only. It must come before the search for the highest pid below, which has to
    // include it.
    w.apps.push_back(std::move(self));

    pid_t top_pid = 0;
    uint32_t top_window = 0;
    for (const auto& a : w.apps) top_pid = std::max(top_pid, a.pid);
    for (const auto& [n, win] : w.windows) top_window = std::max(top_window, n);
    // New pids start above the highest one in use but not below 400: a highest pid of 640 gives
    // 641, and one of 120 gives 400.
    w.next_pid = std::max<pid_t>(top_pid + 1, 400);
    // The highest pid already includes this process's own, so the two can be equal only when the
    // floor of 400 decided the value.
    if (w.next_pid == kSelfPid) ++w.next_pid;
    w.next_window = std::max<uint32_t>(top_window + 1, 100);
    return w;
}

// Returns nothing on success and the message otherwise. The size is checked before parsing, so an
// oversized text costs no parse.
std::optional<std::string> load(std::string_view text_in) {
    if (text_in.size() > kMaxSceneBytes) return "scene: larger than 16 MiB";
    json root;
    try {
        root = json::parse(text_in.begin(), text_in.end());
    } catch (const json::exception& e) {
        // Syntax errors, and numbers too large for any type.
        return std::string("scene: not valid JSON: ") + e.what();
    }
    try {
        // `parse` has to return before `install_world` is called, so a refused scene leaves the
        // current world as it was.
        install_world(parse(root));
    } catch (const JsonProblem& e) {
        return "scene: " + e.where + ": " + e.what;
    } catch (const json::exception& e) {
        return std::string("scene: ") + e.what();
    }
    return std::nullopt;
}

}  // namespace

// Whether "tabs" is an array decides if a window is a browser window. Absent or null tabs give no
// value, while an empty array gives a browser window without tabs. It stands outside the unnamed
// namespace, and both `parse` and `read_window_spec` use it.
std::optional<BrowserWindowSpec> read_browser_window(const json& window, const std::string& where) {
    if (window.contains("script_id") && !window.contains("tabs")) fail(where + ".script_id", "only a window with \"tabs\" has one");
    if (!window.contains("tabs") || window["tabs"].is_null()) return std::nullopt;
    const json& jt = window["tabs"];
    if (!jt.is_array()) fail(where + ".tabs", "expected an array of tabs");
    BrowserWindowSpec b;
    if (window.contains("script_id")) b.script_id = integer(window["script_id"], where + ".script_id", 1, INT64_MAX);
    for (size_t i = 0; i < jt.size(); ++i) {
        std::string tw = where + ".tabs[" + std::to_string(i) + "]";
        check_keys(jt[i], tw, {"title", "url", "active"});
        TabSpec tab;
        if (jt[i].contains("title")) tab.title = text(jt[i]["title"], tw + ".title");
        if (jt[i].contains("url")) tab.url = text(jt[i]["url"], tw + ".url");
        if (jt[i].contains("active") && boolean(jt[i]["active"], tw + ".active")) {
            if (b.active != 0) fail(tw + ".active", "more than one active tab");
            // The active tab is counted from 1, so the second of three tabs gives 2 and 0 means
            // none is marked. That is also how the check above notices a second active tab.
            b.active = i + 1;
        }
        b.tabs.push_back(std::move(tab));
    }
    return b;
}

// Reads one window without a World at hand, so it checks shapes and ranges but not whether a
// number is taken or a Space exists. It accepts fewer keys than a window in a scene. Problems
// leave as `JsonProblem`, which the caller has to catch.
WindowSpec read_window_spec(const json& jw, const std::string& where) {
    check_keys(jw, where, {"number", "title", "bounds", "level", "spaces", "minimized", "role", "subrole", "ax",
                           "window_number", "tabs", "script_id"});
    WindowSpec spec;
    if (jw.contains("number")) spec.number = static_cast<uint32_t>(integer(jw["number"], where + ".number", 1, 0xFFFFFFFF));
    if (jw.contains("title")) spec.title = utf8_to_utf16(text(jw["title"], where + ".title"));
    if (jw.contains("bounds")) spec.bounds = rect(jw["bounds"], where + ".bounds");
    if (jw.contains("level")) {
        spec.level = static_cast<int32_t>(integer(jw["level"], where + ".level", INT32_MIN, INT32_MAX));
        // There is no "layer" key here, so a given level sets both values.
        spec.layer = spec.level;
    }
    if (jw.contains("spaces")) spec.all_spaces = read_spaces(jw["spaces"], where + ".spaces", spec.spaces);
    if (jw.contains("minimized")) spec.minimized = boolean(jw["minimized"], where + ".minimized");
    if (jw.contains("role")) spec.role = text(jw["role"], where + ".role");
    if (jw.contains("subrole")) spec.subrole = text(jw["subrole"], where + ".subrole");
    if (jw.contains("ax")) spec.has_ax = boolean(jw["ax"], where + ".ax");
    if (jw.contains("window_number")) spec.has_window_number = boolean(jw["window_number"], where + ".window_number");
    // Unlike in `parse`, a missing script id stays 0 here, because the window may not have a
    // number yet.
    spec.browser = read_browser_window(jw, where);
    return spec;
}

// Like `read_window_spec`, this checks the form only: a pid is tested for range, not against
// running applications. An error in a nested window carries its full path, such as
// `.windows[0].bounds`.
AppSpec read_app_spec(const json& ja, const std::string& where) {
    check_keys(ja, where, {"pid", "bundle_id", "name", "executable", "bundle_path", "icon", "policy",
                           "finished_launching", "args", "windows"});
    AppSpec spec;
    if (ja.contains("pid")) spec.pid = static_cast<pid_t>(integer(ja["pid"], where + ".pid", 1, INT32_MAX));
    if (ja.contains("bundle_id")) spec.bundle_id = optional_text(ja["bundle_id"], where + ".bundle_id");
    if (ja.contains("name")) {
        if (auto n = optional_text(ja["name"], where + ".name")) spec.name = utf8_to_utf16(*n);
    }
    if (ja.contains("executable")) spec.executable = optional_text(ja["executable"], where + ".executable");
    if (ja.contains("bundle_path")) spec.bundle_path = optional_text(ja["bundle_path"], where + ".bundle_path");
    // The default icon is set first so that the colour further down has an icon to be written
    // into; null then removes it.
    spec.icon = IconSpec{};
    if (ja.contains("icon")) {
        if (ja["icon"].is_null()) {
            spec.icon.reset();
        } else {
            check_keys(ja["icon"], where + ".icon", {"color"});
            if (ja["icon"].contains("color")) spec.icon->color = color(ja["icon"]["color"], where + ".icon.color");
        }
    }
    if (ja.contains("policy")) spec.policy = policy(ja["policy"], where + ".policy");
    if (ja.contains("finished_launching")) spec.finished_launching = boolean(ja["finished_launching"], where + ".finished_launching");
    if (ja.contains("args")) {
        if (!ja["args"].is_array()) fail(where + ".args", "expected an array of strings");
        for (size_t i = 0; i < ja["args"].size(); ++i) spec.args.push_back(text(ja["args"][i], where + ".args[" + std::to_string(i) + "]"));
    }
    if (ja.contains("windows")) {
        if (!ja["windows"].is_array()) fail(where + ".windows", "expected an array");
        for (size_t i = 0; i < ja["windows"].size(); ++i) {
            spec.windows.push_back(read_window_spec(ja["windows"][i], where + ".windows[" + std::to_string(i) + "]"));
        }
    }
    return spec;
}

// Opens the checks of the file-local `rect` to other files.
sys::CGRect read_rect(const json& v, const std::string& where) { return rect(v, where); }

// The built-in scene goes through the same checks as any other. A stricter rule in `parse` must
// therefore still accept it, or the process ends here with the message on stderr.
void load_default_world_locked() {
    auto problem = load(default_scene_text());
    if (problem) {
        std::fprintf(stderr, "macos-sim: the default scene is broken: %s\n", problem->c_str());
        std::abort();
    }
}

std::optional<std::string> load_scene_json(std::string_view json_text) { return load(json_text); }

std::optional<std::string> load_scene_file(const std::string& path) {
    // Binary mode passes the bytes to the parser unchanged. Only a failure to open is reported
    // here; an empty file gets as far as the parser and is refused there as invalid JSON.
    std::ifstream in(path, std::ios::binary);
    if (!in) return "scene: cannot read " + path;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // The size limit applies here, after the whole file is in memory. The temporary string
    // outlives the call, and the returned message owns its text, so no view is left dangling.
    return load(buffer.str());
}

void load_default_scene() { load_default_world_locked(); }

std::string_view default_scene_json() { return default_scene_text(); }

}  // namespace sim
