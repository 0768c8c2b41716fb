/*
 * Carries calls and events between the pages and the program. A page's call enters at invoke,
 * which sends "plugin:" names to shell_operation and the rest to the command router; the answer
 * returns through a Reply that accepts one result. Events go the other way through deliver, only
 * to windows whose page listens for them, and large snapshots are shortened there. Windows,
 * listeners and the rows last sent are keyed by window label and have no lock: replies and events
 * from other threads are posted to the main queue before they touch them.
 */
#include "app_lib/bridge.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "app_lib/app_config.hpp"
#include "app_lib/launch_agent.hpp"

namespace app_lib::bridge {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Thrown by the argument readers and caught at the end of shell_operation, which turns it into the
// rejection.
struct ArgError {
    std::string text;
};

std::string type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        // Integers, unsigned values and floating-point numbers are separate types in the library;
        // messages call them all "number".
        default: return "number";
    }
}

// One named argument of a shell operation's payload.
const Json& argument(const Payload& payload, std::string_view key, std::string_view command) {
    // A string alternative means that invoke could not parse the payload as JSON, so there are no
    // named arguments to look up.
    if (std::holds_alternative<std::string>(payload)) {
        throw ArgError{invalid_args(key, command,
                                    "command " + std::string(command) + " expected a value for key " +
                                        std::string(key) + " but the IPC call used a bytes payload")};
    }
    const Json& object = std::get<Json>(payload);
    if (!object.is_object())
        throw ArgError{invalid_args(key, command, "invalid type: " + type_name(object) + ", expected a map")};
    const auto it = object.find(key);
    if (it == object.end()) {
        throw ArgError{invalid_args(key, command,
                                    "command " + std::string(command) + " missing required key " + std::string(key))};
    }
    return *it;
}

std::string string_argument(const Payload& payload, std::string_view key, std::string_view command) {
    const Json& value = argument(payload, key, command);
    if (!value.is_string())
        throw ArgError{invalid_args(key, command, "invalid type: " + type_name(value) + ", expected a string")};
    return value.get<std::string>();
}

double number_argument(const Payload& payload, std::string_view key, std::string_view command) {
    const Json& value = argument(payload, key, command);
    if (!value.is_number())
        throw ArgError{invalid_args(key, command, "invalid type: " + type_name(value) + ", expected a number")};
    const double number = value.get<double>();
    // Keeps infinities and NaN away from the window geometry calls.
    if (!std::isfinite(number)) throw ArgError{invalid_args(key, command, "expected a finite number")};
    return number;
}

std::string event_argument(const Payload& payload, std::string_view command) {
    std::string name = string_argument(payload, "event", command);
    if (!valid_event_name(name)) {
        throw ArgError{invalid_args("event", command,
                                    "event names may contain only letters, digits, `-`, `/`, `:` and `_`")};
    }
    return name;
}

// A missing payload is not an error here: the event is then sent with null.
Json optional_payload(const Payload& payload) {
    if (!std::holds_alternative<Json>(payload)) return nullptr;
    const Json& object = std::get<Json>(payload);
    if (!object.is_object()) return nullptr;
    const auto it = object.find("payload");
    return it == object.end() ? Json(nullptr) : *it;
}

Json point(const Point& p) { return {{"x", p.x}, {"y", p.y}}; }
Json extent(const Extent& e) { return {{"width", e.width}, {"height", e.height}}; }

Json monitor_or_null(const std::optional<Monitor>& m) { return m ? to_json(*m) : Json(nullptr); }

// Snapshots are sent whole after every key press, and most of the text, the
// rows' entries arrays, is what the page got last time. The arrays are found
// by text as the page finds them: `"entries":[` and `],"selectedIndex":` can
// only stand outside strings, where quotes are not escaped.
constexpr std::string_view kSnapshotEvent = "switcher://state";
constexpr std::string_view kEntriesKey = "\"entries\":[";
constexpr std::string_view kEntriesEnd = "],\"selectedIndex\":";
constexpr std::string_view kSharedEntries = "null";

// The entries arrays of a snapshot text, brackets included, in row order;
// empty when the text does not split cleanly at them.
std::vector<std::string_view> entries_arrays(std::string_view text) {
    std::vector<std::string_view> arrays;
    std::size_t from = 0;
    for (;;) {
        const std::size_t key = text.find(kEntriesKey, from);
        if (key == std::string_view::npos) break;
        // Steps back onto the "[" that ends the key, so the array is cut with its brackets and an
        // empty one yields "[]".
        const std::size_t open = key + kEntriesKey.size() - 1;
        const std::size_t close = text.find(kEntriesEnd, open);
        if (close == std::string_view::npos) return {};
        const std::size_t next = text.find(kEntriesKey, open);
        // Another key before the end marker means the text is not laid out as expected. Giving up
        // on the whole text makes share_rows send it unshortened.
        if (next != std::string_view::npos && next < close) return {};
        arrays.push_back(text.substr(open, close + 1 - open));
        from = close + 1;
    }
    return arrays;
}

// The text to send a page whose last snapshot had the rows `sent`, which
// become this snapshot's.
std::string share_rows(const std::string& text, std::vector<std::string>& sent) {
    const std::vector<std::string_view> arrays = entries_arrays(text);
    if (arrays.empty()) {
        // With nothing to compare, the memory is emptied too, and the next snapshot goes out in
        // full.
        sent.clear();
        return text;
    }
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        // The views point into text, so the difference of the pointers is the array's offset
        // there.
        const std::size_t open = static_cast<std::size_t>(arrays[i].data() - text.data());
        if (i < sent.size() && sent[i] == arrays[i]) {
            if (out.empty()) out.reserve(text.size() / 4);
            // Copies what lies between the last replaced array and this one; unchanged parts and
            // new arrays are carried along by the next copy.
            out.append(text, from, open - from).append(kSharedEntries);
            from = open + arrays[i].size();
        }
    }
    // Remembers the full arrays, not the nulls, and drops rows that no longer exist.
    sent.assign(arrays.begin(), arrays.end());
    // An array can never start at offset 0, because its key stands before it, so 0 means nothing
    // was replaced.
    if (from == 0) return text;
    out.append(text, from, std::string::npos);
    return out;
}

// The first snapshot of a showing carries every icon, most of them many times
// over (an application's icon as the badge of each of its windows). An icon
// text that stands more than once goes once, in the table "sharedIcons" at the
// end, and each place holding it gets its index there.
constexpr std::array<std::string_view, 2> kIconKeys = {"\"icon\":\"", "\"appIcon\":\""};
// Shorter values are left in place, since a table entry would save little.
constexpr std::size_t kSharedIconMin = 64;

// The closing quote of the JSON string whose text starts at `from`, or npos.
std::size_t closing_quote(std::string_view text, std::size_t from) {
    for (std::size_t at = text.find('"', from); at != std::string_view::npos; at = text.find('"', at + 1)) {
        std::size_t slashes = 0;
        while (slashes < at && text[at - 1 - slashes] == '\\') ++slashes;
        // A quote ends the string only after an even number of backslashes: in \" it is escaped,
        // while in \\" the backslashes pair up and the quote closes.
        if (slashes % 2 == 0) return at;
    }
    return std::string_view::npos;
}

// Example: a long icon A in two places and a long icon B in one. Both places of A become 0, B
// stays as it is, and the object ends with "sharedIcons":[A]. A number in an icon's place is
// therefore an index, a string the icon itself.
std::string share_icons(std::string text) {
    // The table is added in front of the closing brace, so text that does not end in one is
    // returned unchanged.
    if (text.empty() || text.back() != '}') return text;
    // Each icon value with its quotes.
    std::vector<std::string_view> values;
    const std::string_view view(text);
    for (const std::string_view key : kIconKeys) {
        for (std::size_t at = view.find(key); at != std::string_view::npos; at = view.find(key, at + 1)) {
            const std::size_t open = at + key.size() - 1;
            const std::size_t close = closing_quote(view, open + 1);
            // An unterminated string means the text cannot be cut reliably; it is sent as it came.
            if (close == std::string_view::npos) return text;
            values.push_back(view.substr(open, close + 1 - open));
        }
    }
    // The values were gathered key by key, while the copy below runs once from front to back, so
    // they are put in the order of the text.
    std::sort(values.begin(), values.end(),
              [](std::string_view a, std::string_view b) { return a.data() < b.data(); });
    std::unordered_map<std::string_view, std::size_t> counts;
    for (const std::string_view value : values) {
        // The two quotes do not count towards the minimum. The map compares contents, so equal
        // icons at different places share one count.
        if (value.size() - 2 >= kSharedIconMin) ++counts[value];
    }
    std::unordered_map<std::string_view, std::size_t> indexes;
    std::vector<std::string_view> table;
    std::string out;
    std::size_t copied = 0;
    for (const std::string_view value : values) {
        const auto count = counts.find(value);
        if (count == counts.end() || count->second < 2) continue;
        // A new icon takes the next free index, which is the table's size before it is added; a
        // repeated one gets back the index it already has.
        const auto [index, added] = indexes.try_emplace(value, table.size());
        if (added) table.push_back(value);
        if (out.empty()) out.reserve(text.size() / 4);
        const auto open = static_cast<std::size_t>(value.data() - view.data());
        out.append(view.substr(copied, open - copied)).append(std::to_string(index->second));
        copied = open + value.size();
    }
    if (table.empty()) return text;
    // Copies the rest without the final brace, which is put back after the table. A comma is right
    // here, because an object with a replaced icon is not empty.
    out.append(view.substr(copied, view.size() - 1 - copied)).append(",\"sharedIcons\":[");
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(table[i]);
    }
    out.append("]}");
    return out;
}

}  // namespace

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

bool Reply::answer(bool ok, std::string result_json) {
    // The exchange lets exactly one caller through, even when two threads answer at once. Copies
    // of a Reply share this state, so the later answer is dropped and returns false.
    if (state_->done.exchange(true)) return false;
    if (state_->sink) state_->sink(ok, std::move(result_json));
    return true;
}

bool Reply::resolve(const Json& value) {
    // Invalid UTF-8 is replaced instead of throwing, so an odd string in a result still gives the
    // page an answer.
    return answer(true, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The text goes out as it is, so the caller must pass valid JSON.
bool Reply::resolve_text(std::string result_json) { return answer(true, std::move(result_json)); }

bool Reply::reject(std::string_view error) {
    return answer(false, Json(std::string(error)).dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool Reply::answered() const { return state_->done.load(); }

Json to_json(const Monitor& m) {
    return {{"name", m.name ? Json(*m.name) : Json(nullptr)},
            {"scaleFactor", m.scale_factor},
            {"position", point(m.position)},
            {"size", extent(m.size)},
            {"workArea", {{"position", point(m.work_position)}, {"size", extent(m.work_size)}}}};
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

// Says that the name is not granted at all; not_available is for granted names that this shell
// does not carry out.
std::string not_allowed(std::string_view name) { return std::string(name) + " is not allowed"; }

std::string not_available(std::string_view name) { return std::string(name) + " is not available in this shell"; }

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// autostart may be null, and the launch-at-login operations test for it. The bridge keeps a
// reference to the main queue, which must outlive it.
Bridge::Bridge(AppFacts app, CommandRouter router, const launch_agent::LaunchAgent* autostart, sys::host::MainQueue& main_queue)
    : app_(std::move(app)), router_(std::move(router)), autostart_(autostart), main_queue_(main_queue) {}

// Only the pointer is kept: the window must be detached before it is destroyed. Attaching a second
// window under the same label replaces the first.
void Bridge::attach(WindowHost& window) { windows_[window.label()] = &window; }

void Bridge::detach(const std::string& label) {
    windows_.erase(label);
    listeners_.erase(label);
    rows_sent_.erase(label);
}

// A new page has no listeners and no rows from earlier snapshots. Keeping the old rows would send
// it nulls for arrays it never received.
void Bridge::page_loading(const std::string& label) {
    listeners_.erase(label);
    rows_sent_.erase(label);
}

bool Bridge::listening(const std::string& label, const std::string& event) const {
    const auto it = listeners_.find(label);
    return it != listeners_.end() && it->second.count(event) > 0;
}

// The returned Reply may be answered from another thread and after the window is gone. The window
// is therefore looked up at delivery, not now, and the answer is dropped if it is no longer
// attached. The bridge itself must still exist then.
Reply Bridge::reply_for(const std::string& label, const std::string& id) {
    return Reply([this, label, id](bool ok, std::string json) {
        auto deliver = [this, label, id, ok, json = std::move(json)] {
            const auto it = windows_.find(label);
            if (it != windows_.end()) it->second->deliver_reply(id, ok, json);
        };
        if (main_queue_.is_main_thread())
            deliver();
        else
            main_queue_.post(std::move(deliver));
    });
}

void Bridge::invoke(const std::string& label, const std::string& id, const std::string& name,
                    const std::string& payload_text) {
    const auto window = windows_.find(label);
    if (window == windows_.end()) return;
    Invocation call{name, Payload(std::string()), label, reply_for(label, id)};
    // The last argument turns exceptions off; text that is not JSON comes back as discarded and is
    // passed on raw, for handlers that take such a payload.
    Json parsed = Json::parse(payload_text, nullptr, false);
    if (parsed.is_discarded())
        call.payload = payload_text;
    else
        call.payload = std::move(parsed);

    if (name.substr(0, kPluginPrefix.size()) == kPluginPrefix) {
        shell_operation(*window->second, name, call.payload, call.reply);
        return;
    }
    const bool handled = router_ && router_(call);
    // A router that takes a call may answer it later, so "not found" is sent only if it declined
    // the call and nothing has answered.
    if (!handled && !call.reply.answered()) call.reply.reject("Command " + name + " not found");
}

void Bridge::shell_operation(WindowHost& window, const std::string& op, const Payload& payload, Reply& reply) {
    // The gate comes before everything else, so an operation without a grant has no effect, not
    // even the reading of its arguments.
    if (!app_config::shell_operation_granted(op)) {
        reply.reject(not_allowed(op));
        return;
    }
    // The short name appears in argument errors: a missing x is reported for "set_position", not
    // for the full operation.
    const std::string command = op.substr(op.find('|') + 1);
    const std::string label = window.label();
    try {
        if (op == "plugin:event|listen") {
            const std::string event = event_argument(payload, command);
            const bool added = listeners_[label].insert(event).second;
            reply.resolve(nullptr);
            // Runs after the reply, and only when the event was not yet listened for, so repeated
            // listen calls do not trigger it again.
            if (added && on_listen_) on_listen_(label, event);
        } else if (op == "plugin:event|unlisten") {
            const std::string event = event_argument(payload, command);
            const auto it = listeners_.find(label);
            // Removing an event that was never listened for also succeeds.
            if (it != listeners_.end()) it->second.erase(event);
            reply.resolve(nullptr);
        } else if (op == "plugin:event|emit") {
            const std::string event = event_argument(payload, command);
            emit_all(event, optional_payload(payload));
            reply.resolve(nullptr);
        } else if (op == "plugin:event|emit_to") {
            const std::string target = string_argument(payload, "target", command);
            const std::string event = event_argument(payload, command);
            // An unknown or silent target is not reported: the event is dropped and the caller
            // still gets null.
            emit_to(target, event, optional_payload(payload));
            reply.resolve(nullptr);
        } else if (op == "plugin:window|set_position") {
            const double x = number_argument(payload, "x", command);
            const double y = number_argument(payload, "y", command);
            window.set_position(x, y);
            reply.resolve(nullptr);
        } else if (op == "plugin:window|set_size") {
            const double width = number_argument(payload, "width", command);
            const double height = number_argument(payload, "height", command);
            // Zero is refused as well. The error names the width first, so 0 by -5 complains about
            // the width.
            if (width <= 0 || height <= 0)
                throw ArgError{invalid_args(width <= 0 ? "width" : "height", command, "expected a positive number")};
            window.set_size(width, height);
            reply.resolve(nullptr);
        } else if (op == "plugin:window|current_monitor") {
            reply.resolve(monitor_or_null(window.current_monitor()));
        } else if (op == "plugin:window|primary_monitor") {
            reply.resolve(monitor_or_null(window.primary_monitor()));
        } else if (op == "plugin:window|available_monitors") {
            Json list = Json::array();
            for (const auto& m : window.monitors()) list.push_back(to_json(m));
            reply.resolve(list);
        } else if (op == "plugin:window|cursor_position") {
            reply.resolve(point(window.cursor_position()));
        } else if (op == "plugin:autostart|is_enabled") {
            // Without launch-at-login support the state reads as false, while changing it below is
            // an error.
            reply.resolve(autostart_ != nullptr && autostart_->is_enabled());
        } else if (op == "plugin:autostart|enable" || op == "plugin:autostart|disable") {
            if (autostart_ == nullptr) {
                reply.reject("launch at login is not available");
                return;
            }
            const auto error = op == "plugin:autostart|enable" ? autostart_->enable() : autostart_->disable();
            if (error)
                reply.reject(*error);
            else
                reply.resolve(nullptr);
        } else if (op.rfind("plugin:app|", 0) == 0) {
            if (command == "name") reply.resolve(app_.name);
            else if (command == "version") reply.resolve(app_.version);
            else if (command == "identifier") reply.resolve(app_.identifier);
            else if (command == "shell_version") reply.resolve(app_.shell_version);
            else reply.reject(not_available(op));
        } else {
            // Reached by whatever no branch above took. The facts are read once, so the answer
            // comes from a single snapshot of the window.
            const WindowFacts f = window.facts();
            const std::map<std::string, Json, std::less<>> queries{
                {"title", f.title},
                {"inner_size", extent(f.inner_size)},
                {"outer_size", extent(f.outer_size)},
                {"inner_position", point(f.inner_position)},
                {"outer_position", point(f.outer_position)},
                {"scale_factor", f.scale_factor},
                {"is_visible", f.visible},
                {"is_focused", f.focused},
                {"is_decorated", f.decorated},
                {"is_minimized", f.minimized},
                {"is_maximized", f.maximized},
                {"is_fullscreen", f.fullscreen},
                {"is_resizable", f.resizable},
                {"is_maximizable", f.maximizable},
                {"is_minimizable", f.minimizable},
                {"is_closable", f.closable},
                {"is_always_on_top", f.always_on_top},
                {"is_enabled", f.enabled},
            };
            // The prefix test matters because other services may use the same short names:
            // "plugin:menu|title" is granted by its prefix and would otherwise be answered with
            // the window's title.
            const auto it = op.rfind("plugin:window|", 0) == 0 ? queries.find(command) : queries.end();
            // Granted, but nothing of the program needs it yet.
            if (it == queries.end())
                reply.reject(not_available(op));
            else
                reply.resolve(it->second);
        }
    } catch (const ArgError& e) {
        reply.reject(e.text);
    }
}

void Bridge::emit_all(const std::string& event, const Json& payload) {
    emit_all_text(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// On the main thread the pages are served before this returns; from other threads the text is
// queued and delivered later. The payload is sent as given and must be valid JSON.
void Bridge::emit_all_text(const std::string& event, std::string payload_json) {
    auto run = [this, event, text = std::move(payload_json)] {
        // Offers the event to each attached window; deliver skips those that do not listen.
        for (const auto& [label, window] : windows_) deliver(label, event, text);
    };
    if (main_queue_.is_main_thread())
        run();
    else
        main_queue_.post(std::move(run));
}

void Bridge::emit_to(const std::string& label, const std::string& event, const Json& payload) {
    // Serialised on the calling thread, so the queued closure owns its text and does not refer to
    // the caller's payload.
    std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto run = [this, label, event, text = std::move(text)] { deliver(label, event, text); };
    if (main_queue_.is_main_thread())
        run();
    else
        main_queue_.post(std::move(run));
}

void Bridge::deliver(const std::string& label, const std::string& event, const std::string& payload_json) {
    const auto window = windows_.find(label);
    // Checked before the snapshot is shortened, so the remembered rows change only for a snapshot
    // that is really sent. A page that missed some while not listening is still compared with what
    // it last got.
    if (window == windows_.end() || !listening(label, event)) return;
    if (event == kSnapshotEvent)
        window->second->deliver_event(event, share_icons(share_rows(payload_json, rows_sent_[label])));
    else
        window->second->deliver_event(event, payload_json);
}

}  // namespace app_lib::bridge
