/*
 * Turns a JSON scene into a simulated desktop, enumerates it once and wires the result, together
 * with fakes, into the Context a worker is built from. A command reaches the worker either through
 * Harness::send, which has handled it by the time it returns, or through context->sender, where it
 * waits until a test drains the receiver with run_once or gives the receiver to a worker thread.
 * Results collect in two recorders, FakeShell for snapshots and window operations and Calls for
 * service requests, each with its own mutex. Canned answers in Calls must be set before the
 * command that uses them.
 */
#pragma once
// The switch worker over a small desktop of the stand-in, with a fake shell
// that records what the pages were sent and fake services that record what
// the worker asked of the controller's other modules.

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "macos_sim/control.hpp"
#include "platform_macos/daemon.hpp"
#include "platform_macos/daemon_spaces.hpp"
#include "platform_macos/enumerate.hpp"
#include "switcher/shell.hpp"
#include "switcher/worker.hpp"

namespace worker_fixture {

using nlohmann::json;
using namespace switcher;
using namespace switcher::worker;

// Every call succeeds and is only recorded. Since a worker thread may write while the test reads,
// the accessors return copies made under the lock, never references into the vectors.
class FakeShell final : public shell::Shell {
public:
    bool emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), std::string(payload));
        // Pushed under the same lock as the event, so index i here belongs to event i. The 0 asks
        // about the calling thread, which is why this has to be read inside emit and not later by
        // the test.
        emit_policies_.push_back(sched_getscheduler(0));
        return true;
    }
    // The scheduling policy of the thread behind each emit.
    std::vector<int> emit_policies() const {
        std::lock_guard lock(mutex_);
        return emit_policies_;
    }
    bool show_window(std::string_view label) override { return record("show " + std::string(label)); }
    bool hide_window(std::string_view label) override { return record("hide " + std::string(label)); }
    // Fixed answer: a "show" recorded earlier doesn't change it, so tests look at window_ops()
    // instead.
    bool window_visible(std::string_view) const override { return false; }
    bool set_activation_policy(sys::NSApplicationActivationPolicy policy) override {
        return record("policy " + std::to_string(static_cast<int>(policy)));
    }
    void present_settings() override { record("present_settings"); }

    // The snapshots sent, parsed; only "switcher://state" events are expected.
    std::vector<json> states() const {
        std::lock_guard lock(mutex_);
        std::vector<json> out;
        for (const auto& [event, payload] : events_) {
            // A non-fatal check: an event of another name fails the test, but its payload is still
            // parsed and kept. Text that isn't JSON throws.
            EXPECT_EQ(event, dto::state_event);
            out.push_back(json::parse(payload));
        }
        return out;
    }
    json last_state() const {
        // states() takes the mutex itself and the mutex isn't recursive, so it must not be held
        // here.
        auto all = states();
        if (all.empty()) {
            ADD_FAILURE() << "no snapshot was sent";
            return json();
        }
        return all.back();
    }
    // Counts emits without parsing them. Tests usually take the count after opening a session and
    // compare later counts with it, for instance opened + 1 after one more pass.
    std::size_t sent() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    std::vector<std::string> window_ops() const {
        std::lock_guard lock(mutex_);
        return ops_;
    }

private:
    // Show, hide, policy and settings calls share one list, so their relative order can be
    // checked; a policy with value 1 is kept as "policy 1". It locks the mutex, so callers must
    // not hold it.
    bool record(std::string op) {
        std::lock_guard lock(mutex_);
        ops_.push_back(std::move(op));
        return true;
    }
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
    std::vector<int> emit_policies_;
    std::vector<std::string> ops_;
};

// What the fake services were asked; written on the worker thread.
struct Calls {
    std::mutex mutex;
    std::vector<std::uint64_t> overlay_shows;
    // Goes up for hide_overlay and also for each close, so one close through
    // activate_state_and_close leaves one entry in closes and adds 1 here.
    int hides = 0;
    std::vector<SwitcherState> closes;
    std::vector<std::uint64_t> tab_requests;
    std::vector<std::uint64_t> tab_assignments;
    int counter_resets = 0;
    int preview_resolutions = 0;
    std::vector<std::string> missing_icons;
    // What the tab services answer.
    std::optional<AgedListing> cached;
    TabMap tab_map;
    // What resolve_preview does; disabled by default.
    std::function<dto::PreviewState(PreviewSession&)> preview;
};

// The lambdas hold shared pointers by value, so the recorders outlive the harness if a worker
// still owns the services.
inline Services fake_services(const std::shared_ptr<FakeShell>& shell, const std::shared_ptr<Calls>& calls) {
    Services s;
    s.show_overlay = [calls](const Generation&, std::uint64_t generation) {
        std::lock_guard lock(calls->mutex);
        calls->overlay_shows.push_back(generation);
    };
    s.hide_overlay = [calls] {
        std::lock_guard lock(calls->mutex);
        ++calls->hides;
    };
    s.activate_state_and_close = [calls, shell](SwitcherState state) {
        {
            std::lock_guard lock(calls->mutex);
            calls->closes.push_back(std::move(state));
            ++calls->hides;
        }
        send_closed_snapshot(*shell);
    };
    s.resolve_preview = [calls](const SwitcherState&, bool, PreviewSession& previews, const WorkerSender&,
                                std::uint64_t) {
        std::function<dto::PreviewState(PreviewSession&)> hook;
        {
            std::lock_guard lock(calls->mutex);
            ++calls->preview_resolutions;
            // Copied under the lock and run after it is released, so the hook may itself lock
            // calls->mutex without a deadlock. It receives the live PreviewSession and can set
            // pending and last_attempt to hold a capture back. The count has already gone up when
            // it runs, so the first resolution sees 1.
            hook = calls->preview;
        }
        return hook ? hook(previews) : dto::PreviewState::disabled();
    };
    s.fetch_missing_icons = [calls](std::vector<std::string> missing, IconsInFlight&, const WorkerSender&,
                                    std::uint64_t) {
        std::lock_guard lock(calls->mutex);
        // Ids accumulate over calls in request order, duplicates included. No icon is produced,
        // and the in-flight set is left as it was; a test sends IconCaptured itself when it wants
        // a result.
        calls->missing_icons.insert(calls->missing_icons.end(), missing.begin(), missing.end());
    };
    // One leaf per listed Space, enough to see where the layer's entries go.
    s.build_spaces_children = [](const DaemonCache& daemon, const GroupingConfig&, const ProfileClassifiers&) {
        std::vector<Entry> out;
        for (const auto& space : *daemon.spaces_snapshot()) {
            // The id carries the Space's number, so Space 2 becomes "space::2", while the title is
            // the same for all of them: tell the leaves apart by id.
            out.emplace_back(switcher_core::entry::Leaf("space::" + std::to_string(space.id), "Desktop", {}));
        }
        return out;
    };
    s.cached_tabs_with_age = [calls] {
        std::lock_guard lock(calls->mutex);
        return calls->cached;
    };
    s.request_browser_tabs = [calls](const WorkerSender&, std::uint64_t generation) {
        std::lock_guard lock(calls->mutex);
        // Only the generation is noted and nothing goes back through the sender, so a tab listing
        // arrives only if the test sends one.
        calls->tab_requests.push_back(generation);
    };
    s.assign_tabs_with_visuals = [calls](const std::vector<RawApp>&, const TabListing&, std::chrono::nanoseconds,
                                         const std::shared_ptr<platform_macos::extension_bridge::SharedState>&,
                                         const WorkerSender&, std::uint64_t generation) {
        std::lock_guard lock(calls->mutex);
        calls->tab_assignments.push_back(generation);
        // The same map is returned whatever apps, listing or age were passed in.
        return calls->tab_map;
    };
    s.log_and_reset_tab_visual_counters = [calls] {
        std::lock_guard lock(calls->mutex);
        ++calls->counter_resets;
    };
    return s;
}

// ---- Desktops: one display with Spaces 1 (current), 2 and 3.

inline json app(int pid, const std::string& bundle_id, const std::string& name, json windows = json::array()) {
    return {{"pid", pid},
            {"bundle_id", bundle_id},
            {"name", name},
            {"executable", "/Applications/" + name + ".app/Contents/MacOS/" + name},
            {"bundle_path", "/Applications/" + name + ".app"},
            {"icon", {{"color", "#3366cc"}}},
            {"windows", windows}};
}

inline json window(int number, const std::string& title, int space = 1) {
    // The inner braces around space make a one-element array, so a window on Space 2 gets
    // "spaces": [2]. The bounds are the same for every window and lie inside the display that
    // scene() describes.
    return {{"number", number}, {"title", title}, {"spaces", {space}}, {"bounds", {100, 100, 800, 600}}};
}

inline std::string scene(const json& apps, int front_pid) {
    json space1 = {{"id", 1}, {"type", 0}};
    // A pid of 0 leaves the key out, giving a desktop without a front app. A nonzero pid isn't
    // checked against apps here.
    if (front_pid != 0) space1["front"] = front_pid;
    json s = {{"displays",
               json::array({{{"id", 1},
                             {"uuid", "37D8832A-2D66-02CA-B9F7-8F30A301B230"},
                             {"frame", {0, 0, 1728, 1117}},
                             {"scale", 1},
                             {"main", true},
                             {"spaces", json::array({space1, {{"id", 2}, {"type", 0}}, {{"id", 3}, {"type", 0}}})},
                             {"current", 1}}})},
              {"apps", apps},
              {"permissions", {{"accessibility", true}, {"screen_recording", true}, {"input_monitoring", "granted"}}}};
    return s.dump();
}

// Alpha (front) with windows 101 and 102, Beta with 201 and 202, Gamma with
// 301; the use history, most recent first: Alpha, Beta, Gamma.
inline json three_apps() {
    return json::array({
        app(5000001, "com.example.alpha", "Alpha", json::array({window(101, "Alpha one"), window(102, "Alpha two")})),
        app(5000002, "com.example.beta", "Beta", json::array({window(201, "Beta one"), window(202, "Beta two")})),
        app(5000003, "com.example.gamma", "Gamma", json::array({window(301, "Gamma one")})),
    });
}

// The defaults belong together but aren't linked: a test that replaces apps should also set
// front_pid and used, which otherwise still name Alpha, Beta and Gamma.
struct Options {
    json apps = three_apps();
    int front_pid = 5000001;
    // Recorded into the use history before the session, oldest first.
    std::vector<std::string> used = {"com.example.gamma", "com.example.beta", "com.example.alpha"};
    GroupingConfig config;
    bool show_settings_entry = false;
    bool show_preview_popover = false;
    bool enable_spaces_layer = false;
};

// A worker driven on the test thread, over a daemon cache filled from one
// enumeration of the desktop (no daemon thread).
class Harness {
public:
    explicit Harness(Options options = {}) {
        // The simulated desktop is shared by the whole process, so it is cleared before the scene
        // is loaded, and two harnesses must not be in use at once.
        sim::reset();
        const auto problem = sim::load_scene_json(scene(options.apps, options.front_pid));
        // Fatal assertions can't be used in a constructor, so a bad scene marks the test as failed
        // and setup carries on.
        if (problem) ADD_FAILURE() << *problem;
        platform = std::make_shared<platform_macos::state::PlatformState>();
        // The last id recorded is the most recent: gamma, beta, alpha leaves Alpha at the head of
        // the history.
        for (const auto& id : options.used) platform_macos::enumerate::record_frontmost(platform->histories, id);

        auto snapshot = platform_macos::enumerate::enumerate_inner(*platform);
        auto spaces = platform_macos::daemon::spaces_and_windows_snapshot(platform->space_kind_log, false, {});
        auto [requests, receiver] = platform_macos::daemon::request_channel();
        // Keeps the receiving end of the daemon's request channel alive, although no thread serves
        // it.
        daemon_requests.emplace(std::move(receiver));
        daemon.emplace(requests, platform, snapshot.apps, snapshot.activation_directory(), spaces.spaces);

        auto [sender, worker_receiver] = worker_channel();
        receiver_.emplace(std::move(worker_receiver));
        settings = Settings::make(options.config, options.show_settings_entry, options.show_preview_popover,
                                  options.enable_spaces_layer);
        // The context holds a sender of the harness's own channel, so that channel doesn't run out
        // of senders while the context exists. A test of that ending needs a separate channel.
        context = Context{shell,
                          settings,
                          *daemon,
                          make_generation(),
                          sender,
                          std::make_shared<platform_macos::extension_bridge::SharedState>(),
                          std::make_shared<platform_macos::profile_avatars::AvatarCache>(std::nullopt),
                          fake_services(shell, calls)};
    }

    Worker& worker() {
        // Built at first use, so a test can still adjust context beforehand. A test that spawns a
        // worker thread from context never calls this and gets no second worker.
        if (!worker_) worker_.emplace(*context);
        return *worker_;
    }
    // Bypasses the channel and runs on the calling thread, so snapshots and recorded calls can be
    // checked right after it.
    void send(SwitcherCommand command) { worker().handle(command); }
    void send(CommandKind kind) { send(SwitcherCommand::of(kind)); }
    std::uint64_t generation() const { return context->generation->load(); }
    // Returned by reference so that it can be passed to run_once or moved into a worker thread;
    // after such a move the harness can't receive any more.
    WorkerReceiver& receiver() { return *receiver_; }

    // The ids of a row of the last snapshot.
    std::vector<std::string> row_ids(std::size_t row) const {
        std::vector<std::string> out;
        // The named local keeps the parsed document alive during the loop, which walks references
        // into it. The row must exist in that snapshot, with 0 as the top one.
        const json state = shell->last_state();
        for (const auto& e : state["rows"][row]["entries"]) out.push_back(e["id"]);
        return out;
    }
    // The id of the selected entry of the current row of the last snapshot.
    std::string selected_id() const {
        const json state = shell->last_state();
        // depth is the index of the current row, so 1 means the second one. The row needs a
        // selected entry: an empty row has no id to return.
        const auto& row = state["rows"][state["depth"].get<std::size_t>()];
        return row["entries"][row["selectedIndex"].get<std::size_t>()]["id"];
    }

    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::shared_ptr<platform_macos::state::PlatformState> platform;
    std::optional<platform_macos::daemon::RequestReceiver> daemon_requests;
    std::optional<DaemonCache> daemon;
    Settings settings;
    std::optional<Context> context;

private:
    std::optional<WorkerReceiver> receiver_;
    // Declared last and so destroyed first, before the receiver, the context and the daemon cache
    // it was set up with.
    std::optional<Worker> worker_;
};

// Where a close lands: the selected entry of the current row, followed down
// through first children.
inline std::string landing(const SwitcherState& state) {
    const auto* entry = state.frames()[state.current()].selected_entry();
    // An empty id means that nothing is selected in the current row.
    if (entry == nullptr) return "";
    while (entry->is_group() && !entry->children().empty()) {
        const auto* group = entry->as_group();
        // Spaces and groups that expand on demand are landing places themselves, so the walk stops
        // at their own id. Other groups are entered: one whose first child is the leaf "201" gives
        // "201", and one without children gives its own id.
        if (group->is_space || group->expand_on_demand) break;
        entry = &entry->children().front();
    }
    return entry->id();
}

}  // namespace worker_fixture
