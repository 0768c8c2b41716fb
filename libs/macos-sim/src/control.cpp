// The control API: drive the desktop like a user and inject faults.
#include <unistd.h>

#include <algorithm>

#include "macos_sim/control.hpp"
#include "object.hpp"
#include "runtime.hpp"
#include "world.hpp"

namespace sim {

// These are declared by hand, so a signature changed in the named source file must be changed here
// too. A changed parameter list shows up only at link time. reset() below calls all of them.
void reset_window_server_records();      // windowserver.cpp
void reset_workspace_registrations();    // workspace.cpp
void reset_processes();                  // process.cpp
void release_all_keys();                 // keyboard.cpp
void reset_observer_faults();            // observer_faults.cpp
void reset_panels();                     // panels.cpp

namespace {

std::vector<WindowSpec> no_windows;

// A browser window keeps a script id of its own and at most one valid active tab.
std::optional<BrowserWindowSpec> normalized(std::optional<BrowserWindowSpec> browser, uint32_t number) {
    // A window that is not a browser's passes through unchanged as nullopt.
    if (!browser) return browser;
    // A script id of 0 means none was given, so the window number stands in: window 7 gets script
    // id 7.
    if (browser->script_id == 0) browser->script_id = number;
    // active counts from 1, with 0 for no active tab. With three tabs, 3 is kept and 4 becomes 0.
    if (browser->active > browser->tabs.size()) browser->active = 0;
    return browser;
}

// Runs `change` on the world, then posts the notifications it queued.
template <class F>
auto change_world(F&& change) {
    // Declared before the lock on purpose. Locals are destroyed in reverse order, so the world is
    // unlocked first and the queued notifications go out afterwards. Swapping the two would post
    // them while this thread still holds the lock. Being a destructor, it also runs when the
    // change returns early.
    struct Flush {
        ~Flush() { flush_notifications(); }
    } flush;
    auto lock = lock_world();
    drop_element_keys();
    return change(world());
}

// The caller must hold the world lock, and `a` must be the application stored in the world, not a
// copy, because its element id counter is advanced here. The number returned can differ from the
// one in the spec.
uint32_t add_window_locked(World& w, App& a, const WindowSpec& spec) {
    Window win;
    win.number = spec.number;
    // A requested number is used only if it is nonzero and free. Otherwise the search starts at
    // next_window and climbs past taken numbers: with next_window 5 and windows 5 and 6 open, the
    // result is 7.
    if (win.number == 0 || w.windows.count(win.number)) win.number = w.next_window;
    while (w.windows.count(win.number)) ++win.number;
    // Keeps the counter ahead of numbers chosen by the spec as well. Asking for 100 while the
    // counter is 5 moves it to 101.
    w.next_window = std::max(w.next_window, win.number + 1);
    win.pid = a.pid;
    win.title = spec.title;
    win.ws_name = spec.ws_name;
    win.ws_title = spec.ws_title;
    win.bounds = spec.bounds;
    win.level = spec.level;
    win.layer = spec.layer;
    win.all_spaces = spec.all_spaces;
    win.spaces = spec.spaces;
    // A window with no Space listed lands on the main display's current one, so that it is not
    // left without a Space.
    if (win.spaces.empty() && !win.all_spaces) win.spaces.push_back(w.main_current_space());
    win.minimized = spec.minimized;
    win.role = spec.role;
    win.subrole = spec.subrole;
    win.has_ax = spec.has_ax;
    win.has_window_number = spec.has_window_number;
    win.ax = spec.ax;
    // This has to follow the choice of number above, since that number may become the script id.
    win.browser = normalized(spec.browser, win.number);
    win.element_id = spec.element_id;
    // An element id must be unique within its application, among both its UI elements and its
    // windows. 0 means none was given. Two applications may use the same id, which is why the loop
    // compares the pid too.
    bool taken = win.element_id == 0 || a.ui.count(win.element_id) > 0;
    for (const auto& [n, other] : w.windows) taken = taken || (other.pid == a.pid && other.element_id == win.element_id);
    if (taken) win.element_id = w.allocate_element_id(a);
    a.next_element_id = std::max(a.next_element_id, win.element_id + 1);
    // Copied out because win is moved from on the next line.
    uint32_t number = win.number;
    w.windows[number] = std::move(win);
    w.windows_added();
    // stacking runs from front to back, so a new window starts in front of the others.
    w.stacking.insert(w.stacking.begin(), number);
    queue_ax_notification(a.pid, w.windows[number].element_id, true, "AXWindowCreated");
    return number;
}

}  // namespace

// The default scene is loaded last, so none of the resets can wipe what it sets up.
void reset() {
    reset_runtime();
    reset_window_server_records();
    reset_workspace_registrations();
    reset_processes();
    reset_observer_faults();
    reset_panels();
    clear_key_deliveries();
    release_all_keys();
    load_default_scene();
}

// Returns the pid really given, which differs from the requested one when that is not positive,
// already running, or this process's own.
pid_t launch_app(const AppSpec& spec) {
    return change_world([&](World& w) {
        App a;
        a.pid = spec.pid;
        // For example, asking for 500 while 500 is running and next_pid is 501 gives 501 and
        // leaves next_pid at 502.
        if (a.pid <= 0 || w.app(a.pid) || a.pid == kSelfPid) a.pid = w.next_pid;
        while (w.app(a.pid) || a.pid == kSelfPid) ++a.pid;
        w.next_pid = std::max(w.next_pid, a.pid + 1);
        a.bundle_id = spec.bundle_id;
        a.name = spec.name;
        a.executable = spec.executable;
        a.bundle_path = spec.bundle_path;
        a.icon = spec.icon;
        a.policy = spec.policy;
        a.finished_launching = spec.finished_launching;
        a.args = spec.args;
        w.apps.push_back(a);
        // The application must be stored before its windows are added, because add_window_locked
        // advances counters on the stored copy. The reference points into apps, so no application
        // may be added or removed while it is in use.
        App& stored = w.apps.back();
        // Each window goes to the front of the stacking order, so the last one in the spec ends up
        // frontmost: A, B, C stack as C, B, A.
        for (const auto& ws : spec.windows) add_window_locked(w, stored, ws);
        queue_workspace_notification("NSWorkspaceDidLaunchApplicationNotification", stored.pid);
        pid_t pid = stored.pid;
        // Only an application with policy 0 and at least one window comes forward on launch.
        // Others start in the background.
        if (stored.policy == 0 && !spec.windows.empty()) activate_app_locked(w, pid, false);
        return pid;
    });
}

// An unknown pid and this process's own pid are ignored without any error.
void quit_app(pid_t pid) {
    change_world([&](World& w) {
        if (!w.app(pid) || pid == kSelfPid) return;
        // erase returns the next iterator, so the loop advances by hand only when it keeps a
        // window. The number leaves stacking together with the window, because later code looks up
        // stacked numbers with at(), which throws on a missing one.
        for (auto it = w.windows.begin(); it != w.windows.end();) {
            if (it->second.pid == pid) {
                w.stacking.erase(std::remove(w.stacking.begin(), w.stacking.end(), it->first), w.stacking.end());
                queue_ax_notification(pid, it->second.element_id, false, "AXUIElementDestroyed");
                it = w.windows.erase(it);
            } else {
                ++it;
            }
        }
        // Read before the Spaces are updated below, so the end of the function can tell whether
        // the application that quit was the one in front.
        pid_t before = w.front_pid();
        w.apps.erase(std::remove_if(w.apps.begin(), w.apps.end(), [&](const App& a) { return a.pid == pid; }),
                     w.apps.end());
        queue_workspace_notification("NSWorkspaceDidTerminateApplicationNotification", pid);
        // The next application with a window on each Space it fronted comes forward.
        for (auto& [id, s] : w.spaces) {
            if (s.front_pid != pid) continue;
            // 0 stands for no front application and stays if the search below finds no successor.
            s.front_pid = 0;
            // The first match from the front wins. Minimized windows, windows shown on all Spaces
            // and owners with a policy other than 0 do not qualify. The quit application cannot be
            // picked, as its windows are already out of the list.
            for (uint32_t n : w.stacking) {
                const Window& win = w.windows.at(n);
                const App* owner = w.app(win.pid);
                if (!win.minimized && owner && owner->policy == 0 && !win.all_spaces &&
                    std::find(win.spaces.begin(), win.spaces.end(), id) != win.spaces.end()) {
                    s.front_pid = win.pid;
                    break;
                }
            }
        }
        // An activation is announced only if the application that quit was in front and another
        // took its place. Otherwise the new front pid of a Space is recorded silently.
        if (before == pid && w.front_pid() != 0) {
            queue_workspace_notification("NSWorkspaceDidActivateApplicationNotification", w.front_pid());
        }
    });
}

uint32_t open_window(pid_t pid, const WindowSpec& spec) {
    // The return type is spelled out because the plain 0 is an int and the window number is not,
    // so the compiler could not deduce one type.
    return change_world([&](World& w) -> uint32_t {
        App* a = w.app(pid);
        if (!a) return 0;
        uint32_t number = add_window_locked(w, *a, spec);
        // The new window takes the focus only if it can be seen now and its application is already
        // in front. Opening a window does not bring its application forward.
        if (!spec.minimized && w.on_current_space(w.windows.at(number)) && w.front_pid() == pid) {
            if (a->focused_window != number) {
                a->focused_window = number;
                queue_ax_notification(pid, w.windows.at(number).element_id, true, "AXFocusedWindowChanged");
            }
        }
        return number;
    });
}

void close_window(uint32_t number) {
    change_world([&](World& w) {
        Window* win = w.window(number);
        if (!win) return;
        // The pid is copied, and the notification queued, before the erase, since win dangles
        // after it.
        pid_t pid = win->pid;
        queue_ax_notification(pid, win->element_id, false, "AXUIElementDestroyed");
        w.windows.erase(number);
        w.stacking.erase(std::remove(w.stacking.begin(), w.stacking.end(), number), w.stacking.end());
        App* a = w.app(pid);
        if (a && a->focused_window == number) {
            // Focus passes to the application's first window that is on a current Space and not
            // minimized. If there is none, focused_window stays empty.
            a->focused_window.reset();
            for (uint32_t n : w.windows_of(pid)) {
                const Window& other = w.windows.at(n);
                if (!other.minimized && w.on_current_space(other)) {
                    a->focused_window = n;
                    queue_ax_notification(pid, other.element_id, true, "AXFocusedWindowChanged");
                    break;
                }
            }
        }
    });
}

void move_window(uint32_t number, sys::CGRect bounds) {
    change_world([&](World& w) {
        // Unlike a title change or minimizing, a move queues no notification from here. An unknown
        // number is ignored.
        if (Window* win = w.window(number)) win->bounds = bounds;
    });
}

void set_minimized(uint32_t number, bool minimized) {
    change_world([&](World& w) {
        Window* win = w.window(number);
        // Setting the state a window already has returns early, so observers do not get a second
        // notification for the same state. Focus and stacking order are left alone.
        if (!win || win->minimized == minimized) return;
        win->minimized = minimized;
        queue_ax_notification(win->pid, win->element_id, false,
                              minimized ? "AXWindowMiniaturized" : "AXWindowDeminiaturized");
    });
}

void set_window_title(uint32_t number, std::u16string title) {
    change_world([&](World& w) {
        Window* win = w.window(number);
        // An unchanged title returns early, which avoids a notification with no change behind it.
        if (!win || win->title == title) return;
        win->title = std::move(title);
        queue_ax_notification(win->pid, win->element_id, false, "AXTitleChanged");
    });
}

void move_window_to_space(uint32_t number, uint64_t space) {
    change_world([&](World& w) {
        Window* win = w.window(number);
        if (!win || !w.spaces.count(space)) return;
        // The window ends up on this one Space: the flag for all Spaces is cleared and the old
        // list is replaced, not extended.
        win->all_spaces = false;
        win->spaces = {space};
    });
}

void click_window(uint32_t number) {
    change_world([&](World& w) {
        Window* win = w.window(number);
        if (!win) return;
        // The window is restored before it is focused, so the restore notification is queued ahead
        // of whatever focusing queues.
        if (win->minimized) {
            win->minimized = false;
            queue_ax_notification(win->pid, win->element_id, false, "AXWindowDeminiaturized");
        }
        focus_window_locked(w, number);
    });
}

void activate_app(pid_t pid) {
    change_world([&](World& w) { activate_app_locked(w, pid, false); });
}

void switch_space(uint64_t space) {
    change_world([&](World& w) { switch_space_locked(w, space); });
}

void set_browser_window(uint32_t number, std::optional<BrowserWindowSpec> browser) {
    change_world([&](World& w) {
        // Passing nullopt makes this an ordinary window again. Otherwise the whole browser state
        // is replaced, not merged with the old one.
        if (Window* win = w.window(number)) win->browser = normalized(std::move(browser), number);
    });
}

bool select_tab(uint32_t number, size_t index) {
    return change_world([&](World& w) {
        Window* win = w.window(number);
        // index counts from 1, so three tabs accept 1 to 3. Refusing 0 also keeps index - 1 below
        // from wrapping around.
        if (!win || !win->browser || index == 0 || index > win->browser->tabs.size()) return false;
        win->browser->active = index;
        // Browsers title their window after the active tab.
        std::u16string title = utf8_to_utf16(win->browser->tabs[index - 1].title);
        if (win->title != title) {
            win->title = std::move(title);
            queue_ax_notification(win->pid, win->element_id, false, "AXTitleChanged");
        }
        return true;
    });
}

void set_ax_attribute(uint32_t number, const std::string& attribute, AxValueSpec value) {
    change_world([&](World& w) {
        if (Window* win = w.window(number)) win->ax[attribute] = std::move(value);
    });
}

void clear_ax_attribute(uint32_t number, const std::string& attribute) {
    change_world([&](World& w) {
        if (Window* win = w.window(number)) win->ax.erase(attribute);
    });
}

std::optional<WindowState> window(uint32_t number) {
    auto lock = lock_world();
    Window* win = world().window(number);
    if (!win) return std::nullopt;
    // The state is copied under the lock, so the caller can keep using it after the world changes.
    return WindowState{win->number,    win->pid,        win->title,  win->bounds, win->level,
                       world().window_spaces(*win), win->minimized, win->element_id, win->browser};
}

std::vector<WindowState> windows() {
    auto lock = lock_world();
    std::vector<WindowState> out;
    // window() takes the lock again while this function holds it, so lock_world must let the same
    // thread in twice. The dereference relies on stacking holding only numbers of existing
    // windows. The result runs from front to back.
    for (uint32_t n : world().stacking) out.push_back(*window(n));
    return out;
}

std::vector<AppState> apps() {
    auto lock = lock_world();
    std::vector<AppState> out;
    for (const auto& a : world().apps) {
        out.push_back(AppState{a.pid, a.bundle_id, a.name.value_or(u""), a.policy, a.focused_window});
    }
    return out;
}

pid_t self_pid() { return kSelfPid; }

pid_t front_pid() {
    auto lock = lock_world();
    return world().front_pid();
}

pid_t front_pid_of_space(uint64_t space) {
    auto lock = lock_world();
    auto it = world().spaces.find(space);
    // 0 means either an unknown Space or a Space with no front application.
    return it == world().spaces.end() ? 0 : it->second.front_pid;
}

uint64_t current_space(uint32_t display) {
    auto lock = lock_world();
    // Display 0 stands for the main display, here and in spaces(). An unknown display gives 0 here
    // and an empty list there.
    Display* d = display == 0 ? world().main_display() : world().display(display);
    return d ? d->current : 0;
}

std::vector<uint64_t> spaces(uint32_t display) {
    auto lock = lock_world();
    Display* d = display == 0 ? world().main_display() : world().display(display);
    return d ? d->spaces : std::vector<uint64_t>();
}

std::vector<uint32_t> displays() {
    auto lock = lock_world();
    std::vector<uint32_t> out;
    for (const auto& d : world().displays) out.push_back(d.id);
    return out;
}

uint32_t main_display() {
    auto lock = lock_world();
    Display* d = world().main_display();
    return d ? d->id : 0;
}

std::optional<uint32_t> focused_window(pid_t pid) {
    auto lock = lock_world();
    App* a = world().app(pid);
    // An empty result covers both an unknown pid and an application without a focused window.
    return a ? a->focused_window : std::nullopt;
}

std::optional<pid_t> pid_of_bundle(std::string_view bundle_id) {
    auto lock = lock_world();
    for (const auto& a : world().apps) {
        // With several processes of one bundle, the first in the application list wins.
        // Applications without a bundle id are skipped.
        if (a.bundle_id && *a.bundle_id == bundle_id) return a.pid;
    }
    return std::nullopt;
}

// This and the fault setters after it take the lock directly instead of using change_world, since
// they queue no notifications. An unknown pid or window number is ignored.
void set_unresponsive(pid_t pid, bool unresponsive) {
    auto lock = lock_world();
    if (App* a = world().app(pid)) a->unresponsive = unresponsive;
}

void set_refuses_activation(pid_t pid, bool refuses) {
    auto lock = lock_world();
    if (App* a = world().app(pid)) a->refuses_activation = refuses;
}

void set_null_result(std::string_view function, bool null) {
    if (null) expect_null_results();
    auto lock = lock_world();
    if (null) {
        world().null_results.insert(std::string(function));
    } else {
        world().null_results.erase(std::string(function));
    }
}

void set_image_unreadable(uint32_t number, bool unreadable) {
    auto lock = lock_world();
    if (Window* win = world().window(number)) win->image_unreadable = unreadable;
}

void set_osascript_fault(std::string_view bundle_id, OsascriptFault fault) {
    auto lock = lock_world();
    // A default-constructed fault means no fault, so it removes the entry and osascript_fault()
    // then finds nothing.
    if (fault == OsascriptFault{}) {
        auto it = world().osascript_faults.find(bundle_id);
        if (it != world().osascript_faults.end()) world().osascript_faults.erase(it);
        return;
    }
    // Replaces an earlier fault for the bundle as a whole. No fields are carried over.
    world().osascript_faults[std::string(bundle_id)] = std::move(fault);
}

std::optional<OsascriptFault> osascript_fault(std::string_view bundle_id) {
    auto lock = lock_world();
    auto it = world().osascript_faults.find(bundle_id);
    if (it == world().osascript_faults.end()) return std::nullopt;
    return it->second;
}

void set_default_messaging_timeout(double seconds) {
    auto lock = lock_world();
    world().default_messaging_timeout = seconds;
}

// The counters are read one after another, not as one snapshot, so the totals may disagree
// slightly while other threads create or destroy objects.
ObjectStats object_stats() {
    auto& c = counters();
    ObjectStats s;
    s.created = c.created.load();
    s.destroyed = c.destroyed.load();
    // For example, 10 created and 7 destroyed leaves 3 live.
    s.live = s.created - s.destroyed;
    s.double_releases = c.double_releases.load();
    s.uses_after_release = c.uses_after_release.load();
    s.wrong_kind_uses = c.wrong_kind_uses.load();
    // Slot 0 is left out. Kinds with a zero balance are omitted, so a missing name means nothing
    // of that kind is live.
    for (int k = 1; k < 32; ++k) {
        int64_t live = c.live_by_kind[k].load();
        if (live != 0) s.live_by_kind[kind_name(static_cast<Kind>(k))] = live;
    }
    return s;
}

}  // namespace sim
