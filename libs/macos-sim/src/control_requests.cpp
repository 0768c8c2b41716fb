// The control requests: one JSON object per line, {"cmd": "...", ...}. Each
// is checked whole before it changes anything, so a malformed request gets
// {"ok": false, "error": "..."} and leaves the desktop as it was.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "lock_stats.hpp"
#include "macos_sim/control.hpp"
#include "macos_sim/observer_faults.hpp"
#include "object.hpp"
#include "processes.hpp"
#include "runtime.hpp"
#include "scene_json.hpp"

namespace sim {

namespace {

using In = nlohmann::json;            // a request
// 16 shifted left by 20 bits is 16,777,216 bytes. The limit covers scenes loaded from a path, not
// those sent inside a request.
constexpr off_t kMaxSceneFileBytes = off_t{16} << 20;
using Out = nlohmann::ordered_json;   // a reply, keys in a fixed order

// Thrown by bad() and caught in handle_control_request, which sends the message back as the error.
// It does not derive from std::exception, so a handler for that type would miss it.
struct BadRequest {
    std::string message;
};

// Marked noreturn so that functions such as known_pid can end in a call to it without a return
// statement.
[[noreturn]] void bad(std::string message) { throw BadRequest{std::move(message)}; }

// The check must come first, because operator[] on a const JSON object is undefined for a missing
// key. The reference returned points into the request and lives only as long as it does. A key set
// to null counts as present.
const In& need(const In& req, const char* key) {
    if (!req.contains(key)) bad(std::string("missing \"") + key + "\"");
    return req[key];
}

// Both bounds are inclusive. A number written as 3.0 is refused, because JSON parsing stores it as
// floating point.
int64_t integer(const In& v, const std::string& key, int64_t lo, int64_t hi) {
    if (!v.is_number_integer()) bad("\"" + key + "\": expected an integer");
    auto x = v.get<int64_t>();
    if (x < lo || x > hi) bad("\"" + key + "\": out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")");
    return x;
}

int64_t need_integer(const In& req, const char* key, int64_t lo, int64_t hi) { return integer(need(req, key), key, lo, hi); }

double need_number(const In& req, const char* key, double lo, double hi) {
    const In& v = need(req, key);
    // Integers are accepted here as well. NaN has to be caught by this test, since it compares
    // false with both bounds below and would pass the range check.
    if (!v.is_number() || !std::isfinite(v.get<double>())) bad(std::string("\"") + key + "\": expected a number");
    double x = v.get<double>();
    if (x < lo || x > hi) bad(std::string("\"") + key + "\": out of range");
    return x;
}

std::string need_text(const In& req, const char* key) {
    const In& v = need(req, key);
    if (!v.is_string()) bad(std::string("\"") + key + "\": expected a string");
    return v.get<std::string>();
}

// Only a missing key gives the default. An explicit null is an error here, while optional_text
// treats null as missing.
bool flag(const In& req, const char* key, bool otherwise) {
    if (!req.contains(key)) return otherwise;
    if (!req[key].is_boolean()) bad(std::string("\"") + key + "\": expected true or false");
    return req[key].get<bool>();
}

std::optional<std::string> optional_text(const In& req, const char* key) {
    if (!req.contains(key) || req[key].is_null()) return std::nullopt;
    return need_text(req, key);
}

// Runs a reader of the scene's rules, turning its complaint into a bad request.
template <class F>
auto scene_rules(F&& read) {
    try {
        return read();
    } catch (const JsonProblem& p) {
        // The message joins the place and the complaint, so the sender sees which field was wrong.
        // A BadRequest thrown inside the reader is not caught here and passes straight through.
        bad(p.where + ": " + p.what);
    }
}

// Looks the pid up in a copy of the application list. The lock is free again before the caller
// acts, so the application may be gone by then; quit_app and open_window handle that case
// themselves.
pid_t known_pid(pid_t pid) {
    for (const auto& a : apps()) {
        if (a.pid == pid) return pid;
    }
    bad("no application with pid " + std::to_string(pid));
}

// "pid", or else "bundle_id" (its first process).
pid_t target_pid(const In& req) {
    // When both keys are given, "pid" wins and "bundle_id" is not read.
    if (req.contains("pid")) return known_pid(static_cast<pid_t>(need_integer(req, "pid", 1, INT32_MAX)));
    std::string bundle = need_text(req, "bundle_id");
    auto pid = pid_of_bundle(bundle);
    if (!pid) bad("no application " + bundle + " is running");
    return *pid;
}

uint32_t known_window(const In& req) {
    // 0 is refused because a window spec uses it to mean that no number was chosen. The upper
    // bound makes the cast to 32 bits lossless.
    auto number = static_cast<uint32_t>(need_integer(req, "number", 1, UINT32_MAX));
    if (!window(number)) bad("no window " + std::to_string(number));
    return number;
}

// A Space counts as known if some display lists it. The function returns its argument, so a caller
// can check and use the value in one expression.
uint64_t known_space(uint64_t space) {
    for (uint32_t d : displays()) {
        auto all = spaces(d);
        if (std::find(all.begin(), all.end(), space) != all.end()) return space;
    }
    bad("no Space " + std::to_string(space));
}

// Called for its errors only: the first unknown Space ends the request. It must run before the
// window is created.
void check_spaces(const WindowSpec& w) {
    for (uint64_t s : w.spaces) known_space(s);
}

std::string utf8(const std::u16string& s) { return utf16_to_utf8(s); }

// The order is x, y, width, height.
Out bounds_json(const sys::CGRect& r) { return Out::array({r.origin.x, r.origin.y, r.size.width, r.size.height}); }

// Values other than 0 and 1 are all reported as prohibited.
const char* policy_name(int64_t policy) {
    switch (policy) {
        case 0: return "regular";
        case 1: return "accessory";
        default: return "prohibited";
    }
}

Out browser_json(const BrowserWindowSpec& b) {
    Out tabs = Out::array();
    for (size_t i = 0; i < b.tabs.size(); ++i) {
        // active counts from 1 while i counts from 0. With active 2, only the second tab is
        // marked; with active 0, none is.
        tabs.push_back(Out{{"title", b.tabs[i].title}, {"url", b.tabs[i].url}, {"active", b.active == i + 1}});
    }
    return Out{{"script_id", b.script_id}, {"tabs", std::move(tabs)}};
}

Out window_json(const WindowState& w) {
    Out out{{"number", w.number},
            {"pid", w.pid},
            {"title", utf8(w.title)},
            {"bounds", bounds_json(w.bounds)},
            {"level", w.level},
            {"spaces", w.spaces},
            {"minimized", w.minimized}};
    // The key is left out for ordinary windows, so a reader must test for its presence and not for
    // null.
    if (w.browser) out["browser"] = browser_json(*w.browser);
    return out;
}

Out app_json(const AppState& a) {
    return Out{{"pid", a.pid},
               {"bundle_id", a.bundle_id ? Out(*a.bundle_id) : Out(nullptr)},
               {"name", utf8(a.name)},
               {"policy", policy_name(a.policy)},
               {"focused_window", a.focused_window ? Out(*a.focused_window) : Out(nullptr)}};
}

const char* access_name(sys::IOHIDAccessType access) {
    if (access == sys::kIOHIDAccessTypeGranted) return "granted";
    if (access == sys::kIOHIDAccessTypeDenied) return "denied";
    return "unknown";
}

// Each getter takes the world lock on its own, so the reply is not a single snapshot. A change
// made by another thread meanwhile can show up in one part and not in another.
Out state_json() {
    Out out;
    pid_t front = front_pid();
    // Stays null when no listed application has the front pid.
    Out front_app = nullptr;
    Out apps_out = Out::array();
    for (const auto& a : apps()) {
        if (a.pid == front) front_app = app_json(a);
        apps_out.push_back(app_json(a));
    }
    out["front_app"] = front_app;
    // A front pid of 0 means no application is in front, so there is no focus to look up.
    std::optional<uint32_t> focused = front ? focused_window(front) : std::nullopt;
    out["focused_window"] = focused ? Out(*focused) : Out(nullptr);
    Out displays_out = Out::array();
    uint32_t main = main_display();
    for (uint32_t d : displays()) {
        uint64_t current = current_space(d);
        displays_out.push_back(Out{{"id", d},
                                   {"main", d == main},
                                   {"current_space", current},
                                   {"front_pid", front_pid_of_space(current)},
                                   {"spaces", spaces(d)}});
    }
    out["displays"] = std::move(displays_out);
    out["apps"] = std::move(apps_out);
    Out windows_out = Out::array();
    for (const auto& w : windows()) windows_out.push_back(window_json(w));
    out["windows"] = std::move(windows_out);
    PermissionState p = permissions();
    out["permissions"] = Out{{"accessibility", p.accessibility},
                             {"screen_recording", p.screen_recording},
                             {"input_monitoring", access_name(p.input_monitoring)},
                             {"automation_denied", p.automation_denied}};
    Out held = Out::array();
    for (auto k : held_keys()) held.push_back(key_name(k));
    out["held_keys"] = std::move(held);
    out["clock_ns"] = now().time_since_epoch().count();
    return out;
}

// Lists the deliveries from index `from` to the end. An index at or past the end gives an empty
// array.
Out deliveries_json(size_t from) {
    auto all = key_deliveries();
    Out out = Out::array();
    for (size_t i = from; i < all.size(); ++i) {
        const auto& d = all[i];
        // Types other than key-down and key-up are all labelled flags-changed.
        const char* type = d.type == sys::kCGEventKeyDown ? "key-down" : d.type == sys::kCGEventKeyUp ? "key-up" : "flags-changed";
        out.push_back(Out{{"type", type},
                          {"key", key_name(d.key)},
                          {"flags", d.flags},
                          {"swallowed", d.swallowed},
                          {"delivered_to", d.delivered_to},
                          {"wall_ns", d.wall_ns},
                          {"tap_ns", d.tap_ns},
                          {"done_ns", d.done_ns}});
    }
    return out;
}

// A key request's events and what became of them.
template <class F>
Out with_deliveries(F&& post) {
    // Remembers how many deliveries existed, so only those recorded after this point are returned.
    // With 12 before and 4 caused by post, the reply holds indexes 12 to 15. This depends on new
    // records going to the end and on nothing clearing the list meanwhile. Events posted by
    // another thread in that time are included.
    size_t before = key_deliveries().size();
    post();
    return Out{{"events", deliveries_json(before)}};
}

sys::CGKeyCode need_key(const In& req) {
    std::string name = need_text(req, "key");
    auto code = key_code(name);
    // An unknown name ends the request here, before an event is posted.
    if (!code) bad("unknown key \"" + name + "\"");
    return *code;
}

std::chrono::nanoseconds milliseconds_of(double ms) {
    // Fractions of a millisecond survive: 1.5 becomes 1,500,000 ns. Rounding keeps a product just
    // below a whole nanosecond from losing one. Callers limit ms to at most a day, or 8.64e13 ns,
    // which fits easily in 64 bits.
    return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(ms * 1e6)));
}

// ---------------------------------------------------------------- requests

Out launch_request(const In& req) {
    AppSpec spec = scene_rules([&] { return read_app_spec(need(req, "app"), "app"); });
    // Every window's Spaces are checked before the launch, so one bad window in the spec means
    // that nothing is launched.
    for (const auto& w : spec.windows) check_spaces(w);
    // The reply carries the pid really assigned, which may not be the one in the spec.
    return Out{{"pid", launch_app(spec)}};
}

Out quit_request(const In& req) {
    std::vector<pid_t> gone;
    // With "pid" a single process quits. With "bundle_id" all processes of that bundle quit,
    // except this one.
    if (req.contains("pid")) {
        gone.push_back(target_pid(req));
    } else {
        std::string bundle = need_text(req, "bundle_id");
        for (const auto& a : apps()) {
            // Leaving out this process lets the others of its bundle quit. If it is the only one,
            // the list stays empty and the request fails.
            if (a.bundle_id == bundle && a.pid != self_pid()) gone.push_back(a.pid);
        }
        if (gone.empty()) bad("no application " + bundle + " is running");
    }
    // Only the "pid" branch can get here with this process's own pid. The error is needed because
    // quit_app would ignore that pid silently and the reply would still report it as quit.
    if (std::find(gone.begin(), gone.end(), self_pid()) != gone.end()) bad("this process cannot be quit from here");
    for (pid_t pid : gone) quit_app(pid);
    return Out{{"quit", gone}};
}

Out activate_request(const In& req) {
    pid_t pid = target_pid(req);
    activate_app(pid);
    // Read back from the world after the attempt, so the reply shows which application is really
    // in front and not merely the one requested.
    return Out{{"front_pid", front_pid()}};
}

Out open_request(const In& req) {
    pid_t pid = target_pid(req);
    // Without "window", a default spec is used, and open_window fills in the number, Space and
    // element id.
    WindowSpec spec = req.contains("window") ? scene_rules([&] { return read_window_spec(req["window"], "window"); })
                                             : WindowSpec{};
    check_spaces(spec);
    return Out{{"number", open_window(pid, spec)}};
}

Out close_request(const In& req) {
    // known_window turns an unknown number into an error, whereas close_window alone would do
    // nothing and the request would appear to succeed.
    close_window(known_window(req));
    return Out::object();
}

Out move_request(const In& req) {
    uint32_t number = known_window(req);
    // Both values are read and checked before either is applied, so a valid "bounds" beside an
    // unknown Space does not leave the window moved.
    std::optional<sys::CGRect> bounds;
    std::optional<uint64_t> space;
    if (req.contains("bounds")) bounds = scene_rules([&] { return read_rect(req["bounds"], "bounds"); });
    if (req.contains("space")) space = known_space(static_cast<uint64_t>(need_integer(req, "space", 1, INT64_MAX)));
    if (!bounds && !space) bad("give \"bounds\" or \"space\"");
    // When both are given, the bounds change first. These are two separate changes to the world,
    // so another thread may see the window between them.
    if (bounds) move_window(number, *bounds);
    if (space) move_window_to_space(number, *space);
    return Out::object();
}

Out minimize_request(const In& req) {
    uint32_t number = known_window(req);
    // The key is optional: without it the window is minimized, and false restores it.
    set_minimized(number, flag(req, "minimized", true));
    return Out::object();
}

Out title_request(const In& req) {
    uint32_t number = known_window(req);
    // The title arrives as UTF-8 and is stored as UTF-16. If it equals the current title, the
    // request succeeds without a notification.
    set_window_title(number, utf8_to_utf16(need_text(req, "title")));
    return Out::object();
}

Out click_request(const In& req) {
    click_window(known_window(req));
    // The front pid is read after the click, since focusing a window can change which application
    // is in front.
    return Out{{"front_pid", front_pid()}};
}

Out space_request(const In& req) {
    // known_space refuses a Space that no display lists, so the switch is attempted only for a
    // known one.
    switch_space(known_space(static_cast<uint64_t>(need_integer(req, "space", 1, INT64_MAX))));
    return Out{{"front_pid", front_pid()}};
}

Out set_tabs_request(const In& req) {
    uint32_t number = known_window(req);
    // Called only for its error when "tabs" is missing. The reader gets the whole request, because
    // the tab fields sit beside "cmd" and not in an object of their own.
    need(req, "tabs");
    auto browser = scene_rules([&] { return read_browser_window(req, "request"); });
    // The new tabs replace the old set entirely. set_browser_window also clears an active index
    // beyond the last tab.
    set_browser_window(number, browser);
    return Out::object();
}

Out pick_tab_request(const In& req) {
    uint32_t number = known_window(req);
    auto index = static_cast<size_t>(need_integer(req, "index", 1, INT64_MAX));
    // The upper limit depends on the window's tabs, so select_tab decides. It also returns false
    // for a window that is not a browser's, and the error message is the same.
    if (!select_tab(number, index)) bad("window " + std::to_string(number) + " has no tab " + std::to_string(index));
    return Out::object();
}

Out key_request(const In& req) {
    const In& keys = need(req, "keys");
    std::vector<std::string> chords;
    // A single chord and a list of chords both end up in the same vector. An empty array has to be
    // refused explicitly, because all_of is true for an empty range.
    if (keys.is_string()) {
        chords.push_back(keys.get<std::string>());
    } else if (keys.is_array() && !keys.empty() && std::all_of(keys.begin(), keys.end(), [](const In& k) { return k.is_string(); })) {
        for (const auto& k : keys) chords.push_back(k.get<std::string>());
    } else {
        bad("\"keys\": expected a chord such as \"cmd+tab\" or an array of them");
    }
    // Every chord is checked before the first event goes out.
    for (const auto& chord : chords) {
        if (auto problem = chord_problem(chord)) bad(*problem);
    }
    // One reply covers all the chords, with their events in the order they were recorded.
    return with_deliveries([&] {
        for (const auto& chord : chords) type_chord(chord);
    });
}

Out press_request(const In& req) {
    sys::CGKeyCode code = need_key(req);
    // Only the press is sent. The release is left to a later key-up request, or to a reset, which
    // releases all keys.
    return with_deliveries([&] { key_down(code); });
}

Out release_request(const In& req) {
    sys::CGKeyCode code = need_key(req);
    return with_deliveries([&] { key_up(code); });
}

Out permission_request(const In& req) {
    std::string name = need_text(req, "name");
    std::string value = need_text(req, "value");
    // The value is checked before the name, so a misspelled value is reported first even if the
    // name is wrong too.
    if (value != "granted" && value != "denied" && value != "unknown") bad("\"value\": expected granted, denied or unknown");
    bool granted = value == "granted";
    if (name == "input-monitoring") {
        set_input_monitoring(granted ? sys::kIOHIDAccessTypeGranted
                             : value == "denied" ? sys::kIOHIDAccessTypeDenied
                                                 : sys::kIOHIDAccessTypeUnknown);
        return Out::object();
    }
    // The other permissions are stored as plain yes or no, so "unknown" must be stopped here.
    // Otherwise granted would be false and it would be taken as denied.
    if (value == "unknown") bad("only input-monitoring can be unknown");
    if (name == "accessibility") {
        set_accessibility(granted);
    } else if (name == "screen-recording") {
        set_screen_recording(granted);
    } else if (name == "automation") {
        // Automation is granted per bundle, so this permission alone needs a "bundle_id".
        set_automation(need_text(req, "bundle_id"), granted);
    } else {
        bad("\"name\": expected accessibility, screen-recording, input-monitoring or automation");
    }
    return Out::object();
}

// Starts from a default fault and overwrites the fields that are given. The result replaces the
// bundle's earlier fault, so a request has to repeat the settings it wants to keep.
OsascriptFault read_osascript_fault(const In& req) {
    OsascriptFault f;
    f.hangs = flag(req, "hangs", false);
    if (req.contains("duration_ms")) f.duration = milliseconds_of(need_number(req, "duration_ms", 0, 86400e3));
    // A missing or null exit code leaves the field empty. 0 is refused, so a code given here is
    // from 1 to 255.
    if (req.contains("exit_code") && !req["exit_code"].is_null()) {
        f.exit_code = static_cast<int>(need_integer(req, "exit_code", 1, 255));
    }
    if (auto text = optional_text(req, "stderr")) f.stderr_text = *text;
    // The largest value accepted is 64 shifted left by 20, or 67,108,864.
    if (req.contains("stderr_noise")) f.stderr_noise = static_cast<size_t>(need_integer(req, "stderr_noise", 0, 64 << 20));
    f.invalid_utf8 = flag(req, "invalid_utf8", false);
    return f;
}

Out fault_request(const In& req) {
    std::string kind = need_text(req, "kind");
    // Read for every kind, but used only by unresponsive, refuses-activation, null-result,
    // image-unreadable and osascript. The other kinds act the same with "on" set to false.
    bool on = flag(req, "on", true);
    if (kind == "unresponsive") {
        set_unresponsive(target_pid(req), on);
    } else if (kind == "refuses-activation") {
        set_refuses_activation(target_pid(req), on);
    } else if (kind == "hide-symbol") {
        hide_symbol(need_text(req, "name"));
    } else if (kind == "null-result") {
        set_null_result(need_text(req, "function"), on);
    } else if (kind == "image-unreadable") {
        set_image_unreadable(known_window(req), on);
    } else if (kind == "messaging-timeout") {
        set_default_messaging_timeout(need_number(req, "seconds", 0, 3600));
    } else if (kind == "call-cost") {
        auto cost = milliseconds_of(need_number(req, "ms", 0, 3600e3));
        // With "function" the cost applies to that function alone; without it, or with null, the
        // default cost is set.
        if (auto function = optional_text(req, "function")) {
            set_call_cost(*function, cost);
        } else {
            set_default_call_cost(cost);
        }
    } else if (kind == "taps-disabled") {
        std::string by = need_text(req, "by");
        if (by == "timeout") {
            disable_taps_by_timeout();
        } else if (by == "user-input") {
            disable_taps_by_user_input();
        } else {
            bad("\"by\": expected timeout or user-input");
        }
    } else if (kind == "child-poll-error") {
        set_child_poll_error(static_cast<int>(need_integer(req, "errno", 0, 4095)));
    } else if (kind == "observer-create") {
        // The target is resolved before the error code is read, so an unknown application is the
        // first thing reported.
        pid_t pid = target_pid(req);
        set_observer_create_error(pid, static_cast<int32_t>(need_integer(req, "error", INT32_MIN, INT32_MAX)));
    } else if (kind == "observer-notification") {
        pid_t pid = target_pid(req);
        std::string notification = need_text(req, "notification");
        set_observer_notification_error(pid, notification,
                                        static_cast<int32_t>(need_integer(req, "error", INT32_MIN, INT32_MAX)));
    } else if (kind == "osascript") {
        std::string bundle = need_text(req, "bundle_id");
        // Turning the fault off passes a default one, which set_osascript_fault takes as an order
        // to remove the entry. The other fields are then not read or checked.
        set_osascript_fault(bundle, on ? read_osascript_fault(req) : OsascriptFault{});
    } else {
        bad("unknown fault \"" + kind + "\"");
    }
    return Out::object();
}

Out scene_request(const In& req) {
    std::optional<std::string> problem;
    // "scene" takes precedence, and "path" is then not read.
    if (req.contains("scene")) {
        // The loader takes JSON text, so the parsed value is written out again for it.
        problem = load_scene_json(req["scene"].dump());
    } else {
        std::string path = need_text(req, "path");
        struct stat st{};
        // Only regular files are accepted. stat follows symbolic links, so a link to a regular
        // file works, while a directory or a named pipe is refused before an attempt to read it.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) bad("no scene file " + path);
        // A file of exactly 16 MiB still passes.
        if (st.st_size > kMaxSceneFileBytes) bad("scene: larger than 16 MiB");
        problem = load_scene_file(path);
    }
    // Both loaders report failure by returning a text, and an empty optional means the scene was
    // loaded.
    if (problem) bad(*problem);
    return Out::object();
}

Out reset_all_request(const In&) {
    reset();
    return Out::object();
}

Out advance_clock_request(const In& req) {
    // Negative values are out of range, so this request cannot turn the clock back. One step may
    // be at most 86,400,000 ms, which is a day.
    advance(milliseconds_of(need_number(req, "ms", 0, 86400e3)));
    return Out{{"clock_ns", now().time_since_epoch().count()}};
}

Out state_request(const In&) { return state_json(); }

Out call_record_request(const In& req) {
    auto function = optional_text(req, "function");
    // Without "limit", up to 1000 calls are requested.
    size_t limit = req.contains("limit") ? static_cast<size_t>(need_integer(req, "limit", 0, INT64_MAX)) : 1000;
    // The filter is passed as a pointer, null when no function was named. It points into the local
    // optional, which outlives the call.
    const auto recent = recent_calls(function ? &*function : nullptr, limit);
    Out list = Out::array();
    for (const auto& call : recent.calls) {
        list.push_back(Out{{"function", call.function}, {"detail", call.detail}, {"wall_ns", call.wall_ns}});
    }
    // Clearing comes after the list was copied, so the reply still holds the old calls.
    // clear_calls takes no name, so the "function" filter does not narrow it. A "clear" that is
    // not a boolean fails the request with nothing cleared.
    if (flag(req, "clear", false)) clear_calls();
    // The count is the record's own number of matches and not the length of the list, which the
    // limit can shorten.
    return Out{{"count", recent.matching}, {"calls", std::move(list)}};
}

Out lock_stats_request(const In& req) { return lock_stats::report(flag(req, "reset", false)); }

Out key_record_request(const In& req) {
    // The events are copied into the reply before the optional clear, so a caller can fetch and
    // empty the record in one request.
    Out out{{"events", deliveries_json(0)}};
    if (flag(req, "clear", false)) clear_key_deliveries();
    return out;
}

Out tool_record_request(const In&) {
    Out out = Out::array();
    // These are the runs stored through record_tool_run, which the tool-run request below calls.
    for (const auto& run : tool_runs()) out.push_back(Out{{"tool", run.tool}, {"args", run.args}});
    return Out{{"runs", std::move(out)}};
}

Out rect_json(sys::CGRect r) { return Out::array({r.origin.x, r.origin.y, r.size.width, r.size.height}); }

Out panels_request(const In&) {
    Out out = Out::array();
    // Panels come as pairs of handle and description. The effect views are gathered first, because
    // they are moved into the panel's entry as its last field.
    for (const auto& [handle, p] : panels()) {
        Out effects = Out::array();
        for (const auto& e : p.effect_views) {
            effects.push_back(Out{{"material", e.material},
                                  {"blending_mode", e.blending_mode},
                                  {"state", e.state},
                                  {"autoresizing_mask", e.autoresizing_mask},
                                  {"corner_radius", e.corner_radius},
                                  {"frame", rect_json(e.frame)}});
        }
        out.push_back(Out{{"handle", handle},
                          {"class", p.class_name},
                          {"collection_behavior", p.collection_behavior},
                          {"level", p.level},
                          {"style_mask", p.style_mask},
                          {"frame", rect_json(p.frame)},
                          {"visible", p.visible},
                          {"key", p.key},
                          {"effect_views", std::move(effects)}});
    }
    return Out{{"panels", std::move(out)}, {"app_active", app_active()}};
}

Out mouse_request(const In& req) {
    // Both coordinates are read before the call, so a bad "y" leaves the mouse where it was.
    set_mouse_location({need_number(req, "x", -1e7, 1e7), need_number(req, "y", -1e7, 1e7)});
    return Out::object();
}

Out children_request(const In&) {
    Out out = Out::array();
    for (const auto& c : spawned_processes()) {
        out.push_back(Out{{"path", c.path},
                          {"args", c.args},
                          {"pid", c.pid},
                          {"os_pid", c.os_pid},
                          {"killed", c.killed},
                          {"reaped", c.reaped}});
    }
    return Out{{"children", std::move(out)}};
}

// What a browser's scripting interface shows (for the stand-in's osascript):
// its first process's browser windows, front to back.
Out browser_request(const In& req) {
    std::string bundle = need_text(req, "bundle_id");
    auto pid = pid_of_bundle(bundle);
    Out out{{"running", pid.has_value()}};
    // If the browser is not running, the reply holds only "running": false, so a reader must check
    // that before it looks for the other keys.
    if (!pid) return out;
    for (const auto& a : apps()) {
        if (a.pid == *pid) out["name"] = utf8(a.name);
    }
    out["automation"] = automation_granted(bundle);
    // Stays null when no fault is set for the bundle.
    Out f = nullptr;
    if (auto fault_set = osascript_fault(bundle)) {
        f = Out{{"hangs", fault_set->hangs},
                {"duration_ms", static_cast<double>(fault_set->duration.count()) / 1e6},
                {"exit_code", fault_set->exit_code ? Out(*fault_set->exit_code) : Out(nullptr)},
                {"stderr", fault_set->stderr_text},
                {"stderr_noise", fault_set->stderr_noise},
                {"invalid_utf8", fault_set->invalid_utf8}};
    }
    out["fault"] = std::move(f);
    Out list = Out::array();
    for (const auto& w : windows()) {
        // Skips windows of other processes and the browser's own windows without tab data, so its
        // ordinary windows do not appear.
        if (w.pid != *pid || !w.browser) continue;
        Out win = browser_json(*w.browser);
        win["number"] = w.number;
        win["title"] = utf8(w.title);
        win["bounds"] = bounds_json(w.bounds);
        // The index counts from 1 and is 0 when no tab is active. It repeats what the flags on the
        // tabs say, so a reader need not search them.
        win["active"] = w.browser->active;
        list.push_back(std::move(win));
    }
    out["windows"] = std::move(list);
    return out;
}

Out tool_run_request(const In& req) {
    const In& args = need(req, "args");
    // An empty array passes, since a tool may be run without arguments.
    if (!args.is_array() || !std::all_of(args.begin(), args.end(), [](const In& a) { return a.is_string(); })) {
        bad("\"args\": expected an array of strings");
    }
    record_tool_run(ToolRun{need_text(req, "tool"), args.get<std::vector<std::string>>()});
    return Out::object();
}

Out child_request(const In& req) {
    auto os_pid = static_cast<pid_t>(need_integer(req, "os_pid", 1, INT32_MAX));
    bool hangs = flag(req, "hangs", false);
    // A missing duration means 0. Unlike a fault's exit code, a null here is an error and does not
    // count as missing.
    auto duration = req.contains("duration_ms") ? milliseconds_of(need_number(req, "duration_ms", 0, 86400e3))
                                                : std::chrono::nanoseconds(0);
    declare_child(os_pid, hangs, duration);
    return Out::object();
}

const std::map<std::string, std::function<Out(const In&)>, std::less<>>& requests() {
    // Built once on first use, which C++ guards against several threads arriving together. It is
    // allocated and deliberately never freed, so it stays usable while other statics are destroyed
    // at exit. A new request needs an entry here to be reachable.
    static const auto* table = new std::map<std::string, std::function<Out(const In&)>, std::less<>>{
        {"launch", launch_request},
        {"quit", quit_request},
        {"activate", activate_request},
        {"open-window", open_request},
        {"close-window", close_request},
        {"move-window", move_request},
        {"minimize", minimize_request},
        {"set-title", title_request},
        {"click-window", click_request},
        {"switch-space", space_request},
        {"set-tabs", set_tabs_request},
        {"select-tab", pick_tab_request},
        {"key", key_request},
        {"key-down", press_request},
        {"key-up", release_request},
        {"permission", permission_request},
        {"fault", fault_request},
        {"load-scene", scene_request},
        {"reset", reset_all_request},
        {"advance", advance_clock_request},
        {"state", state_request},
        {"calls", call_record_request},
        {"key-events", key_record_request},
        {"lock-stats", lock_stats_request},
        {"tool-runs", tool_record_request},
        {"panels", panels_request},
        {"mouse", mouse_request},
        {"children", children_request},
        {"browser", browser_request},
        {"tool-run", tool_run_request},
        {"child", child_request},
    };
    return *table;
}

std::string reply_error(const std::string& message) {
    // An indent of -1 keeps the reply on one line, as the protocol needs. Invalid UTF-8 in the
    // message is replaced instead of making dump throw, which matters because this also runs
    // inside the catch blocks below.
    return Out{{"ok", false}, {"error", message}}.dump(-1, ' ', false, Out::error_handler_t::replace);
}

}  // namespace

// Parses the line, finds the handler by its "cmd" and wraps the handler's result in a reply. Parse
// errors, refused requests and errors from the JSON library all become replies with "ok" set to
// false. Other exceptions, such as running out of memory, pass on to the caller.
std::string handle_control_request(std::string_view line) {
    In req;
    try {
        req = In::parse(line.begin(), line.end());
    } catch (const In::exception& e) {
        return reply_error(std::string("not valid JSON: ") + e.what());
    }
    if (!req.is_object()) return reply_error("expected a JSON object");
    // The type is checked as well as the presence, because reading a number as a string would
    // throw, and this is still outside the try block below.
    if (!req.contains("cmd") || !req["cmd"].is_string()) return reply_error("missing \"cmd\"");
    const auto& table = requests();
    auto it = table.find(req["cmd"].get<std::string>());
    if (it == table.end()) return reply_error("unknown cmd \"" + req["cmd"].get<std::string>() + "\"");
    // The label points into the table's key. That pointer stays valid for the life of the process,
    // since the table is neither changed nor freed.
    if (lock_stats::on()) lock_stats::set_label(it->first.c_str());
    try {
        Out result = it->second(req);
        // "ok" goes in first and the handler's keys follow in their own order, which ordered_json
        // keeps. Handlers must therefore return an object and must not use "ok" as a key, since it
        // would overwrite this one.
        Out reply{{"ok", true}};
        for (auto& [k, v] : result.items()) reply[k] = std::move(v);
        return reply.dump(-1, ' ', false, Out::error_handler_t::replace);
    } catch (const BadRequest& e) {
        return reply_error(e.message);
    } catch (const In::exception& e) {
        // Reached when a handler reads a JSON value in a way its type does not allow. The
        // library's own message becomes the error text.
        return reply_error(e.what());
    }
}

}  // namespace sim
