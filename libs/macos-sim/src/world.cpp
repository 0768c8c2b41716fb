// The desktop's state and the effects of activation and Space switches.
#include "world.hpp"

#include <algorithm>

#include "runloop.hpp"

namespace sim {

void deliver_workspace_notification(const std::string& name, pid_t pid);  // workspace.cpp
void deliver_ax_notification(pid_t pid, uint64_t element_id, bool application_element,
                             const std::string& notification);  // ax.cpp
void load_default_world_locked();  // scene.cpp

namespace {

// Never destroyed: threads still running at exit keep taking it.
WorldMutex& world_mutex() {
    static auto* m = new WorldMutex(lock_stats::Lock::World);
    return *m;
}
World& the_world() {
    static auto* w = new World();
    return *w;
}

struct PendingNotification {
    bool workspace;
    std::string name;
    pid_t pid;
    uint64_t element_id;
    bool application_element;
};
std::mutex pending_mutex;
// Guarded by pending_mutex rather than the world lock, so flush_notifications can empty it without
// touching the world.
std::vector<PendingNotification>& pending() {
    static auto* p = new std::vector<PendingNotification>();
    return *p;
}

struct PublishedKeys {
    BoostingMutex<std::timed_mutex> mutex;  // held only to copy or swap the pointer
    std::shared_ptr<const ElementKeys> keys;
};

PublishedKeys& published() {
    static auto* p = new PublishedKeys();
    return *p;
}

}  // namespace

// The scene is loaded with the lock already held, so two first callers cannot both load it.
// Ownership moves to the caller, and pointers taken from world() should not be used after the
// returned lock is released. The mutex is recursive, so a thread that already holds it may call
// this again.
WorldLock lock_world() {
    std::unique_lock lock(world_mutex());
    if (!the_world().loaded) load_default_world_locked();
    return lock;
}

std::shared_ptr<const ElementKeys> published_element_keys() {
    std::lock_guard lock(published().mutex);
    return published().keys;
}

// The set is built before the pointer's mutex is taken, so readers of published_element_keys wait
// only for the pointer swap, not for the walk over all windows. A reader still holding an earlier
// set keeps it alive through its shared_ptr.
std::shared_ptr<const ElementKeys> publish_element_keys(const World& w) {
    auto keys = std::make_shared<ElementKeys>();
    std::set<pid_t> running;
    for (const App& a : w.apps) {
        running.insert(a.pid);
        for (const auto& [id, ui] : a.ui) keys->emplace(a.pid, id);
    }
    for (const auto& [number, win] : w.windows) {
        // A window whose pid has no entry in `apps` is left out, as is one without an
        // accessibility element.
        if (win.has_ax && running.count(win.pid)) keys->emplace(win.pid, win.element_id);
    }
    std::lock_guard lock(published().mutex);
    published().keys = keys;
    return keys;
}

void drop_element_keys() {
    std::lock_guard lock(published().mutex);
    published().keys.reset();
}

World& world() { return the_world(); }

// Keys are dropped before the swap: a reader arriving in between gets null and has to ask the
// world, which makes it wait for this lock. Setting `loaded` keeps lock_world from replacing the
// installed world with the default scene. Pointers obtained from the old world are dead
// afterwards.
void install_world(World w) {
    std::lock_guard lock(world_mutex());
    drop_element_keys();
    w.loaded = true;
    the_world() = std::move(w);
}

// The pointer goes into the `apps` vector, so adding or removing an application can invalidate it.
// Pointers from window() go into a map and last until that window is erased.
App* World::app(pid_t pid) {
    for (auto& a : apps) {
        if (a.pid == pid) return &a;
    }
    return nullptr;
}

Window* World::window(uint32_t number) {
    auto it = windows.find(number);
    return it == windows.end() ? nullptr : &it->second;
}

Display* World::display(uint32_t id) {
    for (auto& d : displays) {
        if (d.id == id) return &d;
    }
    return nullptr;
}

// Without a display marked main the first one stands in, so null means there are no displays.
// main_current_space follows the same rule and gives 0 in that case.
Display* World::main_display() {
    for (auto& d : displays) {
        if (d.main) return &d;
    }
    return displays.empty() ? nullptr : &displays.front();
}

Display* World::display_of_space(uint64_t space) {
    for (auto& d : displays) {
        if (std::find(d.spaces.begin(), d.spaces.end(), space) != d.spaces.end()) return &d;
    }
    return nullptr;
}

// For a window on all Spaces its own `spaces` list is ignored; the result joins the lists of the
// displays in display order.
std::vector<uint64_t> World::window_spaces(const Window& w) const {
    if (!w.all_spaces) return w.spaces;
    std::vector<uint64_t> all;
    for (const auto& d : displays) all.insert(all.end(), d.spaces.begin(), d.spaces.end());
    return all;
}

// Space ids are unsigned here and signed in `among`, hence the cast before comparing. An empty
// `among` gives false, even for a window on all Spaces.
bool World::on_any_space(const Window& w, const std::vector<int64_t>& among) const {
    const auto wanted = [&](uint64_t s) {
        return std::find(among.begin(), among.end(), static_cast<int64_t>(s)) != among.end();
    };
    if (!w.all_spaces) return std::any_of(w.spaces.begin(), w.spaces.end(), wanted);
    return std::any_of(displays.begin(), displays.end(),
                       [&](const Display& d) { return std::any_of(d.spaces.begin(), d.spaces.end(), wanted); });
}

// Each display has its own current Space, so a window showing on a second display counts whatever
// the main display shows.
bool World::on_current_space(const Window& w) const {
    if (w.all_spaces) return true;
    for (uint64_t s : w.spaces) {
        for (const auto& d : displays) {
            if (d.current == s) return true;
        }
    }
    return false;
}

bool World::on_screen(const Window& w) const { return !w.minimized && on_current_space(w); }

uint64_t World::main_current_space() const {
    for (const auto& d : displays) {
        if (d.main) return d.current;
    }
    return displays.empty() ? 0 : displays.front().current;
}

// The front application is the one recorded for the main display's current Space. Changing another
// display's Space therefore leaves it alone; 0 means no such Space or no front application.
pid_t World::front_pid() const {
    auto it = spaces.find(main_current_space());
    return it == spaces.end() ? 0 : it->second.front_pid;
}

// Numbers in `stacking` without an entry in `windows` are skipped, which lets activate_app_locked
// use windows.at() on the result.
std::vector<uint32_t> World::windows_of(pid_t pid) const {
    std::vector<uint32_t> out;
    for (uint32_t n : stacking) {
        auto it = windows.find(n);
        if (it != windows.end() && it->second.pid == pid) out.push_back(n);
    }
    return out;
}

// A number that is not in `stacking` is ignored, not added. With 101, 104, 103 front to back,
// raising 103 gives 103, 101, 104.
void World::raise(uint32_t number) {
    auto it = std::find(stacking.begin(), stacking.end(), number);
    if (it == stacking.end()) return;
    stacking.erase(it);
    stacking.insert(stacking.begin(), number);
}

void World::build_element_index() {
    element_index.clear();
    // The first window in number order wins, as a scan of `windows` finds it.
    for (const auto& [n, win] : windows) {
        if (win.has_ax) element_index.emplace(std::make_pair(win.pid, win.element_id), n);
    }
    element_index_built = true;
}

// A hit is checked against the window itself; if it is stale, the index is rebuilt and asked once
// more. A miss returns null at once without a rebuild, so code that adds a window must call
// windows_added() or the new window stays unfound.
Window* World::window_of_element(pid_t pid, uint64_t element_id) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!element_index_built) build_element_index();
        auto it = element_index.find({pid, element_id});
        if (it == element_index.end()) return nullptr;
        Window* win = window(it->second);
        if (win && win->pid == pid && win->element_id == element_id && win->has_ax) return win;
        element_index_built = false;  // the window has gone since
    }
    return nullptr;
}

// Ids are unique within one application, across its other elements and its windows; another
// process may use the same id. From next_element_id 1 the first candidate is 1 + 5 + 7 = 13, then
// from 14 it is 14 + 5 + 7 = 26. A taken id moves on to the next free one.
uint64_t World::allocate_element_id(App& a) {
    // Windows are spread among other elements, as in a real process.
    uint64_t id = a.next_element_id + 5 + (a.next_element_id * 7) % 13;
    for (;;) {
        bool taken = a.ui.count(id) > 0;
        for (const auto& [n, w] : windows) {
            if (w.pid == a.pid && w.element_id == id) taken = true;
        }
        if (!taken) break;
        ++id;
    }
    a.next_element_id = id + 1;
    return id;
}

// ---- notifications ----

void queue_workspace_notification(const char* name, pid_t pid) {
    std::lock_guard lock(pending_mutex);
    pending().push_back(PendingNotification{true, name, pid, 0, false});
}

void queue_ax_notification(pid_t pid, uint64_t element_id, bool application_element, const char* notification) {
    std::lock_guard lock(pending_mutex);
    pending().push_back(PendingNotification{false, notification, pid, element_id, application_element});
}

// The swap takes the whole queue in order and releases pending_mutex before delivering, so a
// callback can queue more without deadlock. What it queues waits for the next flush.
void flush_notifications() {
    std::vector<PendingNotification> batch;
    {
        std::lock_guard lock(pending_mutex);
        batch.swap(pending());
    }
    for (auto& n : batch) {
        if (n.workspace) {
            deliver_workspace_notification(n.name, n.pid);
        } else {
            deliver_ax_notification(n.pid, n.element_id, n.application_element, n.name);
        }
    }
}

// ---- effects ----

void set_front_locked(World& w, uint64_t space, pid_t pid) {
    auto it = w.spaces.find(space);
    if (it == w.spaces.end()) return;
    // Comparing the front pid before and after keeps this silent when the Space is not the main
    // display's current one, or when the application was already in front.
    pid_t before = w.front_pid();
    it->second.front_pid = pid;
    pid_t after = w.front_pid();
    if (after != before && after != 0) queue_workspace_notification("NSWorkspaceDidActivateApplicationNotification", after);
}

// An unknown Space or one already current changes nothing and queues nothing. On a display other
// than the main one the Space change is announced, but the front pid stays the same, so no
// activation follows.
void switch_space_locked(World& w, uint64_t space, bool announce_front) {
    Display* d = w.display_of_space(space);
    if (!d || d->current == space) return;
    pid_t before = w.front_pid();
    d->current = space;
    queue_workspace_notification("NSWorkspaceActiveSpaceDidChangeNotification", 0);
    pid_t after = w.front_pid();
    if (announce_front && after != before && after != 0) {
        queue_workspace_notification("NSWorkspaceDidActivateApplicationNotification", after);
    }
}

namespace {

void set_focused_locked(World& w, App& a, uint32_t number) {
    if (a.focused_window == number) return;
    a.focused_window = number;
    if (Window* win = w.window(number)) {
        queue_ax_notification(a.pid, win->element_id, true, "AXFocusedWindowChanged");
    }
}

}  // namespace

void focus_window_locked(World& w, uint32_t number) {
    Window* win = w.window(number);
    if (!win) return;
    App* a = w.app(win->pid);
    if (!a) return;
    // The switch happens before the front application is set, and with announce_front off, so the
    // application that was in front on the destination is not reported as activated.
    if (!w.on_current_space(*win) && !win->spaces.empty()) switch_space_locked(w, win->spaces.front(), false);
    uint64_t space = win->all_spaces || win->spaces.empty() ? w.main_current_space() : win->spaces.front();
    // A window can be on several Spaces of a display. With Spaces 1 and 3 and 3 current, the first
    // entry gives 1, and this line corrects it to 3.
    if (Display* d = w.display_of_space(space)) space = d->current;
    set_front_locked(w, space, a->pid);
    set_focused_locked(w, *a, number);
    w.raise(number);
}

// Returns false with nothing changed for an unknown pid or an application that refuses activation.
// With no usable window it still succeeds: the application becomes front on the main display's
// current Space and its focus stays as it was.
bool activate_app_locked(World& w, pid_t pid, bool all_windows) {
    App* a = w.app(pid);
    if (!a || a->refuses_activation) return false;
    std::vector<uint32_t> mine = w.windows_of(pid);
    std::vector<uint32_t> visible;
    for (uint32_t n : mine) {
        const Window& win = w.windows.at(n);
        if (!win.minimized && w.on_current_space(win)) visible.push_back(n);
    }
    if (visible.empty()) {
        // As macOS does: activating an application whose windows are all on
        // another Space switches to that Space.
        for (uint32_t n : mine) {
            const Window& win = w.windows.at(n);
            if (!win.minimized && !win.all_spaces && !win.spaces.empty()) {
                switch_space_locked(w, win.spaces.front(), false);
                // After the switch this window counts as visible, so the steps below can pick its
                // Space and focus it.
                visible.push_back(n);
                break;
            }
        }
    }
    uint64_t space = w.main_current_space();
    if (!visible.empty()) {
        const Window& first = w.windows.at(visible.front());
        if (!first.all_spaces && !first.spaces.empty()) {
            if (Display* d = w.display_of_space(first.spaces.front())) space = d->current;
        }
    }
    set_front_locked(w, space, pid);
    std::optional<uint32_t> focus = a->focused_window;
    // The earlier focused window is kept if it is visible; otherwise the frontmost visible one
    // takes over.
    if (!focus || std::find(visible.begin(), visible.end(), *focus) == visible.end()) {
        focus = visible.empty() ? std::nullopt : std::optional<uint32_t>(visible.front());
    }
    if (all_windows) {
        // Raising from back to front keeps the windows' relative order: for 101, 104 it raises 104
        // first and then 101, leaving 101 on top.
        for (auto it = visible.rbegin(); it != visible.rend(); ++it) w.raise(*it);
    }
    if (focus) {
        set_focused_locked(w, *a, *focus);
        w.raise(*focus);
    }
    return true;
}

}  // namespace sim
