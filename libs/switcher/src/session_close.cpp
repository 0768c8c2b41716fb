// The end of a switch session and the activation of its target.

#include "switcher/session_close.hpp"

#include <cstdio>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "applog/log.hpp"
#include "macos_sys/accessibility.hpp"
#include "macos_sys/core_foundation.hpp"
#include "macos_sys/host/main_queue.hpp"
#include "macos_sys/host/threads.hpp"
#include "macos_sys/objc.hpp"
#include "macos_sys/owned.hpp"
#include "platform_macos/activation.hpp"
#include "platform_macos/ax.hpp"
#include "platform_macos/cgs.hpp"
#include "platform_macos/cgs_activation.hpp"
#include "platform_macos/cgs_remote_token.hpp"
#include "platform_macos/enumerate_mru.hpp"
#include "platform_macos/error.hpp"
#include "platform_macos/stage_stamps.hpp"
#include "platform_macos/window_id.hpp"
#include "switcher/overlay.hpp"
#include "switcher/worker.hpp"
#include "switcher_core/entry.hpp"
#include "switcher_core/tabs.hpp"
#include "thread_starter.hpp"

namespace switcher::session_close {

namespace {

namespace bt = platform_macos::browser_tabs;
using platform_macos::activation::Result;
using platform_macos::error::PlatformError;

// Entry ids of Spaces start with this; what follows must be the number that parse_space_id
// accepts.
constexpr std::string_view space_prefix = "space::";
// Passed to run_osascript in switch_tab as the time allowed for one script run.
constexpr std::chrono::seconds tab_switch_limit{3};

// The slot is allocated on first use and never deleted, so no static destructor can take it away
// at process exit while other threads may still reach it.
detail::ThreadStarterSlot& activation_starter() {
    static auto* slot = new detail::ThreadStarterSlot();
    return *slot;
}

// Unnamed, detached, never joined.
void start_thread(std::function<void()> body) {
    // The lambda runs the body on a thread of its own. If the system refuses a thread,
    // std::system_error is caught here: the refusal is logged and that one activation is lost, but
    // the caller carries on.
    activation_starter().start(std::move(body), [](std::function<void()> run) {
        try {
            sys::host::start_detached_interactive_thread(std::move(run));
        } catch (const std::system_error& e) {
            applog::log_line(std::string("korvel: could not start an activation thread: ") + e.what());
        }
    });
}

void stderr_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Finds the table row for a bundle id. The pointer refers to the row in kBrowsers itself, not to a
// copy, and is null for a browser the table doesn't list.
const bt::Browser* browser_row(std::string_view bundle_id) {
    for (const auto& b : bt::kBrowsers) {
        if (b.bundle_id == bundle_id) return &b;
    }
    return nullptr;
}

// Sorts the id by form: the settings entry, then a Space, then a tab, and whatever is left counts
// as an app or window for activate_entry. Only parsing and the snapshot lookup run on the caller's
// thread; the activation itself is handed on, so returning says nothing about its success.
void start_activation(const std::shared_ptr<shell::Shell>& shell, const DaemonCache& daemon, const std::string& id) {
    if (id == switcher_core::entry::settings_entry_id) {
        // The captured shared_ptr keeps the shell alive until the main queue gets to the block.
        sys::host::post_to_main([shell] { shell->present_settings(); });
        return;
    }
    if (id.starts_with(space_prefix)) {
        // "space::42" leaves "42" and gives 42, while "space::" or "space::4x" is logged and
        // ignored.
        const auto space_id = parse_space_id(std::string_view(id).substr(space_prefix.size()));
        if (!space_id) {
            applog::log_line("korvel: malformed space id " + id + ", ignoring");
            return;
        }
        // The id carries only the Space's number, but switch_space also needs its display, which
        // comes from the daemon's last snapshot.
        const auto spaces = daemon.spaces_snapshot();
        for (const auto& space : *spaces) {
            if (space.id != *space_id) continue;
            // The display identifier is copied into the closure because the snapshot may be gone
            // before the thread runs.
            start_thread([display = space.display_identifier, sid = *space_id] { switch_space(display, sid); });
            return;
        }
        applog::log_line("korvel: space " + std::to_string(*space_id) +
                         " no longer in the last-published snapshot, ignoring");
        return;
    }
    // A tab id holds all that switch_tab needs, so neither the directory nor the daemon is
    // consulted.
    if (auto tab = switcher_core::tabs::parse_tab_entry_id(id)) {
        start_thread([tab = std::move(*tab)] { switch_tab(tab.browser_id, tab.window_id, tab.index); });
        return;
    }
    // Both id and daemon are captured by value: the caller's references may have ended by the time
    // the detached thread uses them.
    start_thread([id, daemon] {
        platform_macos::stage_stamps::stamp("activation-thread");
        activate_entry(id, daemon);
    });
}

// A window of the published directory: through its accessibility element
// on this Space, across Spaces through its remote token, else its application.
Result activate_window_entry(const std::string& id, std::int32_t pid, std::uint32_t number, const DaemonCache& daemon) {
    auto& platform = *daemon.platform_state();
    const auto apps = daemon.snapshot();
    // Records the window in its app's history before trying to activate it, so the record stands
    // even if the activation fails. The inner break leaves only the window loop; found is what
    // ends the outer one.
    for (const auto& app : *apps) {
        bool found = false;
        for (const auto& window : app.windows) {
            if (window.id == id) {
                platform_macos::enumerate::record_last_window_for_app(platform.histories, app.id, window.id);
                found = true;
                break;
            }
        }
        if (found) break;
    }

    platform_macos::stage_stamps::stamp("activation-history");
    // Declared ahead of the accessibility elements, so they are released first and the pool drains
    // last.
    sys::AutoreleasePool pool;
    const auto app_element = sys::adopt(sys::AXUIElementCreateApplication(pid));
    if (app_element) {
        // Must come before the AXWindows query below, which is itself a message to the other
        // application and would otherwise run under the default timeout.
        platform_macos::ax::set_messaging_timeout(app_element.get());
        for (const auto& element : platform_macos::ax::element_array_attribute(app_element.get(), "AXWindows")) {
            if (platform_macos::window_id::window_number(element.get()) == number) {
                platform_macos::stage_stamps::stamp("activation-window-found");
                return platform_macos::activation::activate_window(pid, element.get());
            }
        }
    }
    // Reached when the application element couldn't be created or none of its listed windows has
    // this number.
    if (auto element =
            platform_macos::cgs::window_by_remote_token(platform.window_cache, platform.candidate_ids, pid, number)) {
        return platform_macos::cgs::focus_window_across_spaces(platform.window_cache, platform.candidate_ids, pid,
                                                               number, element->get());
    }
    // Last resort: the application comes forward without a particular window being chosen.
    return platform_macos::activation::activate_app(pid);
}

}  // namespace

// Replaces the starter in the one slot start_thread uses, so the change applies to the whole
// process, not to one session.
ThreadStarter set_activation_thread_starter(ThreadStarter starter) {
    return activation_starter().exchange(std::move(starter));
}

// Names what the session would activate: the selected entry of the current row or, for an ordinary
// group, the first child, followed down until something other than such a group is reached. An app
// group holding windows w1 and w2 therefore yields w1. No rows or no selection gives nullopt.
std::optional<std::string> target_id(const SwitcherState& state) {
    const auto frames = state.frames();
    if (frames.empty()) return std::nullopt;
    // current() is used as an index without a check, so it must be below the number of frames.
    const auto* entry = frames[state.current()].selected_entry();
    if (entry == nullptr) return std::nullopt;
    while (const auto* group = entry->as_group()) {
        // These groups are targets themselves: a Space is switched to as a whole, and an on-demand
        // or empty group keeps its own id.
        if (group->is_space || group->expand_on_demand || group->children.empty()) break;
        entry = &group->children.front();
    }
    return entry->id();
}

// Accepts decimal digits with at most one leading plus sign. "+7" gives 7; "", "+", "++7", "-7"
// and " 7" give nullopt.
std::optional<std::uint64_t> parse_space_id(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying, as unsigned arithmetic would wrap silently. With
        // value 1844674407370955161, a digit of 5 passes and gives exactly UINT64_MAX, while a 6
        // lowers the limit to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Builds the AppleScript for one browser. Window id and tab index arrive as run arguments, so the
// text depends only on the browser's table row, and the first argument must be the window.
std::string tab_switch_script(const bt::Browser& browser) {
    std::vector<std::string> lines = {
        "on run argv",
        "\tset wid to (item 1 of argv) as integer",
        "\tset i to (item 2 of argv) as integer",
        "\ttell application id \"" + std::string(browser.bundle_id) + "\"",
        "\t\tif not (exists (first window whose id is wid)) then error \"window gone\"",
        "\t\tset w to first window whose id is wid",
    };
    // The script first sets the active tab index; if the browser raises an error, it tells the tab
    // to select itself instead.
    if (browser.dialect == bt::ScriptDialect::Chromium) {
        lines.insert(lines.end(), {"\t\ttry", "\t\t\tset active tab index of w to i", "\t\t\ton error",
                                   "\t\t\t\ttell tab i of w to select", "\t\t\tend try"});
    } else {
        lines.emplace_back("\t\tset current tab of w to tab i of w");
    }
    // The tab is chosen first, then its window is put in front of the browser's others, and only
    // then is the application activated.
    lines.insert(lines.end(), {"\t\tset index of w to 1", "\t\tactivate", "\tend tell", "end run"});
    std::string script;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) script += '\n';
        script += lines[i];
    }
    return script;
}

// Starts the activation before hiding the overlay, and doesn't wait for it. Without a target the
// session still closes: the overlay is hidden and the closed snapshot sent in either case.
void activate_state_and_close(const std::shared_ptr<shell::Shell>& shell, const DaemonCache& daemon,
                              SwitcherState state) {
    if (const auto id = target_id(state)) start_activation(shell, daemon, *id);
    platform_macos::stage_stamps::stamp("activation-started");
    overlay::hide_overlay(shell);
    worker::send_closed_snapshot(*shell);
}

// Both window server functions are looked up at run time; if either is missing, the switch is
// logged as failed and nothing is called.
void switch_space(const std::string& display_identifier, std::uint64_t space_id) {
    const auto main_connection = platform_macos::cgs::resolve_main_connection_id();
    const auto set_current = platform_macos::cgs::resolve_managed_display_set_current_space();
    if (main_connection && set_current) {
        // The length is in bytes, not characters. Text that isn't valid UTF-8 yields null, which
        // goes to fatal below.
        const auto display = sys::adopt(sys::CFStringCreateWithBytes(
            nullptr, reinterpret_cast<const std::uint8_t*>(display_identifier.data()),
            static_cast<sys::CFIndex>(display_identifier.size()), sys::kCFStringEncodingUTF8, false));
        if (!display) platform_macos::error::fatal("failed creating CFString");
        // The window server's call reports nothing back: made, it is done.
        set_current(main_connection(), display.get(), space_id);
        return;
    }
    applog::log_line("korvel: switch to space " + std::to_string(space_id) +
                     " failed: " + PlatformError::space_switch_failed().to_string());
}

// Blocks while the script runs, so it belongs on an activation thread. Failures are gathered in
// error and logged once at the end; those of the script also print a more specific line to stderr.
void switch_tab(const std::string& bundle_id, const std::string& window_id, std::uint64_t tab_index) {
    std::optional<PlatformError> error;
    if (const bt::Browser* browser = browser_row(bundle_id)) {
        const std::string bundle(browser->bundle_id);
        const auto result =
            bt::run_osascript(tab_switch_script(*browser), {window_id, std::to_string(tab_index)}, tab_switch_limit);
        if (const auto* failure = std::get_if<bt::OsascriptError>(&result)) {
            switch (failure->kind) {
                case bt::OsascriptError::Kind::PermissionDenied:
                    stderr_line("korvel[tabs]: Automation permission for " + bundle + " was denied; cannot switch tab");
                    error = PlatformError::activation_failed();
                    break;
                case bt::OsascriptError::Kind::TimedOut:
                    stderr_line("korvel[tabs]: switching tab in " + bundle + " timed out");
                    error = PlatformError::activation_failed();
                    break;
                case bt::OsascriptError::Kind::Failed:
                    stderr_line("korvel[tabs]: switching tab in " + bundle + " failed: " + failure->message);
                    error = PlatformError::unknown_target("tab " + bundle + "::" + window_id +
                                                          "::" + std::to_string(tab_index));
                    break;
            }
        }
    } else {
        error = PlatformError::unknown_target("browser " + bundle_id);
    }
    if (error) {
        applog::log_line("korvel: activation of tab " + bundle_id + "::" + window_id + "::" +
                         std::to_string(tab_index) + " failed: " + error->to_string());
    }
}

// Resolves the id through the published directory and activates the target directly; an id the
// directory lacks is passed to the daemon, whose answer is awaited.
void activate_entry(const std::string& id, const DaemonCache& daemon) {
    std::optional<platform_macos::enumerate::ActivationInfo> info;
    {
        // The inner block drops the directory snapshot once the info is copied, so it isn't held
        // through a slow activation.
        const auto directory = daemon.directory_snapshot();
        if (const auto it = directory->find(id); it != directory->end()) info = it->second;
    }
    platform_macos::stage_stamps::stamp("activation-target");
    Result result;
    if (info) {
        if (const auto* app = std::get_if<platform_macos::enumerate::ActivationInfo::App>(&info->value)) {
            result = platform_macos::activation::activate_app(app->pid);
        } else {
            const auto& window = std::get<platform_macos::enumerate::ActivationInfo::Window>(info->value);
            result = activate_window_entry(id, window.pid, window.window_number, daemon);
        }
    } else {
        std::promise<Result> reply;
        // The future must be taken before the promise is moved into the request, since a
        // moved-from promise has no shared state left.
        auto answer = reply.get_future();
        daemon.send(platform_macos::daemon::DaemonRequest{
            platform_macos::daemon::DaemonRequest::Activate{id, std::move(reply)}});
        try {
            // Waits without a time limit, so this must not run on the thread that answers daemon
            // requests: it would wait for itself.
            result = answer.get();
        } catch (const std::future_error&) {
            // The request was dropped unanswered.
            result = PlatformError::unknown_target(id);
        }
    }
    if (!result.ok()) applog::log_line("korvel: activation of " + id + " failed: " + result.error().to_string());
}

}  // namespace switcher::session_close
