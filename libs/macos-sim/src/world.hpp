#pragma once
// The simulated desktop: displays, Spaces, applications, windows, focus,
// permissions and faults. One mutex guards it all; callbacks into the
// program (taps, observers, notifications) never run while it is held.

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "boosting_mutex.hpp"
#include "lock_stats.hpp"
#include "macos_sim/control.hpp"
#include "macos_sys/core_graphics.hpp"

namespace sim {

// The pid the stand-in gives this process. A fixed simulated value, not the
// real one: a real pid could collide with a scene's pids and break the scene.
inline constexpr pid_t kSelfPid = 100;

struct UiElement {
    uint64_t id = 0;
    std::string role;
    std::optional<std::u16string> title;
    std::optional<sys::CGRect> frame;
    std::vector<uint64_t> children;
};

struct Window {
    uint32_t number = 0;
    pid_t pid = 0;
    std::u16string title;
    std::optional<std::u16string> ws_name;
    std::optional<std::u16string> ws_title;
    sys::CGRect bounds{};
    int32_t level = 0;
    int32_t layer = 0;
    std::vector<uint64_t> spaces;
    bool all_spaces = false;
    bool minimized = false;
    std::string role = "AXWindow";
    std::string subrole = "AXStandardWindow";
    uint64_t element_id = 0;
    bool has_ax = true;
    bool has_window_number = true;
    bool image_unreadable = false;
    std::map<std::string, AxValueSpec> ax;
    std::optional<BrowserWindowSpec> browser;
};

struct App {
    pid_t pid = 0;
    std::optional<std::string> bundle_id;
    std::optional<std::u16string> name;
    std::optional<std::string> executable;
    std::optional<std::string> bundle_path;
    std::optional<IconSpec> icon;
    int64_t policy = 0;
    bool finished_launching = true;
    std::vector<std::string> args;
    std::optional<std::vector<uint8_t>> procargs_raw;
    bool unresponsive = false;
    bool refuses_activation = false;
    std::optional<uint32_t> focused_window;
    uint64_t next_element_id = 1;
    std::map<uint64_t, UiElement> ui;  // elements other than windows
    std::vector<uint64_t> app_children;  // AXChildren of the application element besides its windows
};

struct Space {
    uint64_t id = 0;
    int32_t type = 0;  // raw window-server type: 0 user, 4 full screen, 2 system
    uint32_t display = 0;
    pid_t front_pid = 0;
    std::string uuid;
};

struct Display {
    uint32_t id = 0;
    std::string uuid;
    std::optional<std::string> identifier;  // "Display Identifier"
    sys::CGRect frame{};
    double scale = 2.0;
    bool main = false;
    std::vector<uint64_t> spaces;
    uint64_t current = 0;
};

struct Keyboard {
    std::map<uint16_t, std::pair<std::u16string, std::u16string>> keys;  // plain, shifted
};

struct World {
    std::vector<Display> displays;
    std::map<uint64_t, Space> spaces;
    std::vector<App> apps;                   // launch order
    std::map<uint32_t, Window> windows;
    std::vector<uint32_t> stacking;          // window numbers, front to back
    PermissionState permissions;
    Keyboard keyboard;
    std::set<std::string> null_results;
    std::map<std::string, OsascriptFault, std::less<>> osascript_faults;  // by bundle id
    double default_messaging_timeout = 6.0;
    pid_t next_pid = 400;
    uint32_t next_window = 100;
    bool loaded = false;

    App* app(pid_t pid);
    Window* window(uint32_t number);
    Display* display(uint32_t id);
    Display* main_display();
    Display* display_of_space(uint64_t space);
    // The window is on a Space that is current on its display.
    bool on_current_space(const Window& w) const;
    bool on_screen(const Window& w) const;
    uint64_t main_current_space() const;
    pid_t front_pid() const;
    std::vector<uint64_t> window_spaces(const Window& w) const;
    // Whether the window is on one of the Spaces `among`, without copying its own.
    bool on_any_space(const Window& w, const std::vector<int64_t>& among) const;
    // The application's windows in stacking order (front first).
    std::vector<uint32_t> windows_of(pid_t pid) const;
    void raise(uint32_t number);
    uint64_t allocate_element_id(App& app);

    // The window (with an accessibility element) that the element stands for.
    // Element calls ask this for every call, so it goes through an index built
    // on first use: a window added drops it, a removed one is noticed on use.
    Window* window_of_element(pid_t pid, uint64_t element_id);
    void windows_added() { element_index_built = false; }

private:
    std::map<std::pair<pid_t, uint64_t>, uint32_t> element_index;
    bool element_index_built = false;
    void build_element_index();
};

// The desktop and its lock. The first use loads the default scene.
using WorldMutex = lock_stats::TimedMutex<BoostingMutex<std::recursive_timed_mutex>>;
using WorldLock = std::unique_lock<WorldMutex>;
WorldLock lock_world();
World& world();  // requires lock_world()

// The (pid, element id) pairs that name something: every window with an
// accessibility element and every interface element of a running
// application. Published under the world lock for readers that should not
// wait for it (an element scan asks for thousands of ids, most of them
// naming nothing); every change of the world drops it, and null means
// "ask the world".
using ElementKeys = std::set<std::pair<pid_t, uint64_t>>;
std::shared_ptr<const ElementKeys> published_element_keys();
// These two require lock_world().
std::shared_ptr<const ElementKeys> publish_element_keys(const World& w);
void drop_element_keys();

// Replaces the world (under the lock).
void install_world(World w);

// Notifications to the program, delivered on the main thread; queue them
// while holding the lock, they are posted after it is released.
void queue_workspace_notification(const char* name, pid_t pid);
void queue_ax_notification(pid_t pid, uint64_t element_id, bool application_element, const char* notification);
// Posts what was queued (call without the world lock).
void flush_notifications();

// Effects of activation, shared by the control API and the platform calls.
// Both require the world lock.
bool activate_app_locked(World& w, pid_t pid, bool all_windows);
void focus_window_locked(World& w, uint32_t number);
// `announce_front`: notify that the destination's front application became
// active (not when an activation is about to choose another one).
void switch_space_locked(World& w, uint64_t space, bool announce_front = true);
void set_front_locked(World& w, uint64_t space, pid_t pid);

// The system default keyboard layout (US).
Keyboard us_keyboard();

}  // namespace sim
