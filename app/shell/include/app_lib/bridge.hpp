#pragma once
// The native side of the page bridge. A page sends requests (an id, a name, a
// JSON payload) and gets exactly one reply for each; the shell's own
// operations ("plugin:..." names) are answered here when the pages may use
// them and refused otherwise; every other name goes to the program's command
// router. Events go to the windows whose page listens to them.
//
// Everything here runs on the main thread except Reply, which may be answered
// from any thread: the answer is delivered on the main thread.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "macos_sys/host/main_queue.hpp"

namespace app_lib::launch_agent {
class LaunchAgent;
}

namespace app_lib::bridge {

using Json = nlohmann::json;

// Answers one request exactly once; later answers are dropped. Copies share
// the one answer.
class Reply {
public:
    using Sink = std::function<void(bool ok, std::string result_json)>;
    explicit Reply(Sink sink);

    // Both return false when the request was already answered.
    bool resolve(const Json& value);
    // An answer already written as JSON text, its keys in their own order.
    bool resolve_text(std::string result_json);
    bool reject(std::string_view error);
    bool answered() const;

private:
    bool answer(bool ok, std::string result_json);
    struct State {
        std::atomic<bool> done{false};
        Sink sink;
    };
    std::shared_ptr<State> state_;
};

// A request's payload: a JSON value, or a body that is not JSON.
using Payload = std::variant<Json, std::string>;

struct Invocation {
    std::string name;
    Payload payload;
    std::string window_label;
    Reply reply;
};

// Handles an invocation (answering it now or later, exactly once) and returns
// true, or returns false without answering: the bridge then answers
// "Command <name> not found".
using CommandRouter = std::function<bool(Invocation&)>;

struct Point {
    double x = 0;
    double y = 0;
};
struct Extent {
    double width = 0;
    double height = 0;
};

// Physical pixels.
struct Monitor {
    std::optional<std::string> name;
    double scale_factor = 1;
    Point position;
    Extent size;
    Point work_position;
    Extent work_size;
};

// A window's state as the read-only queries report it; physical pixels.
struct WindowFacts {
    std::string title;
    Extent inner_size;
    Extent outer_size;
    Point inner_position;
    Point outer_position;
    double scale_factor = 1;
    bool visible = false;
    bool focused = false;
    bool decorated = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool resizable = false;
    bool maximizable = false;
    bool minimizable = false;
    bool closable = false;
    bool always_on_top = false;
    bool enabled = true;
};

// One window as the bridge needs it; the shell's windows implement it.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual std::string label() const = 0;
    virtual WindowFacts facts() const = 0;
    virtual std::optional<Monitor> current_monitor() const = 0;
    virtual std::optional<Monitor> primary_monitor() const = 0;
    virtual std::vector<Monitor> monitors() const = 0;
    virtual Point cursor_position() const = 0;
    // Logical pixels.
    virtual void set_position(double x, double y) = 0;
    virtual void set_size(double width, double height) = 0;
    // To the page in this window.
    virtual void deliver_reply(const std::string& id, bool ok, const std::string& result_json) = 0;
    virtual void deliver_event(const std::string& name, const std::string& payload_json) = 0;
};

struct AppFacts {
    std::string name;
    std::string version;
    std::string identifier;
    std::string shell_version;
};

Json to_json(const Monitor& monitor);

// "invalid args `key` for command `command`: detail".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

// The refusal of a shell operation the pages may not use.
std::string not_allowed(std::string_view name);
// The answer to a granted operation this shell does not provide.
std::string not_available(std::string_view name);

// Event names: letters, digits, "-", "/", ":" and "_", at least one.
bool valid_event_name(std::string_view name);

class Bridge {
public:
    Bridge(AppFacts app, CommandRouter router, const launch_agent::LaunchAgent* autostart, sys::host::MainQueue& main_queue);

    // The shell's windows; each must outlive the bridge or be detached.
    void attach(WindowHost& window);
    void detach(const std::string& label);
    // A new document is loading in the window: its listeners are gone.
    void page_loading(const std::string& label);

    // One request of the page in window `label`.
    void invoke(const std::string& label, const std::string& id, const std::string& name,
                const std::string& payload_text);

    // To the listeners of every window. Any thread: off the main thread it is
    // queued to it.
    void emit_all(const std::string& event, const Json& payload);
    // The same with the payload already JSON text (a snapshot serialised once
    // by its producer), passed on to the pages as it is, except that a
    // "switcher://state" row whose entries array is the text last delivered
    // to that page for the same row goes as `"entries":null`, and an icon that
    // stands more than once goes once, in a table at the end (BRIDGE.md).
    void emit_all_text(const std::string& event, std::string payload_json);
    // To the listeners of one window.
    void emit_to(const std::string& label, const std::string& event, const Json& payload);

    bool listening(const std::string& label, const std::string& event) const;
    void set_router(CommandRouter router) { router_ = std::move(router); }

    // Told on the main thread when a page starts listening to an event it was
    // not listening to: what was emitted before did not reach it.
    using ListenHook = std::function<void(const std::string& label, const std::string& event)>;
    void on_listen(ListenHook hook) { on_listen_ = std::move(hook); }

private:
    void deliver(const std::string& label, const std::string& event, const std::string& payload_json);
    void shell_operation(WindowHost& window, const std::string& op, const Payload& payload, Reply& reply);
    Reply reply_for(const std::string& label, const std::string& id);

    AppFacts app_;
    CommandRouter router_;
    const launch_agent::LaunchAgent* autostart_;
    sys::host::MainQueue& main_queue_;
    std::map<std::string, WindowHost*> windows_;
    std::map<std::string, std::set<std::string>> listeners_;
    // Per page, the entries arrays of the last snapshot delivered to it, by row.
    std::map<std::string, std::vector<std::string>> rows_sent_;
    ListenHook on_listen_;
};

}  // namespace app_lib::bridge
