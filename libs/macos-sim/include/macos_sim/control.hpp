#pragma once
// Control API of the stand-in Mac: load a desktop, drive it like a user,
// inject faults and read back what the platform layer did to it.
// All functions are thread-safe. See libs/macos-sim/README.md.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macos_sys/core_graphics.hpp"
#include "macos_sys/host/child_processes.hpp"
#include "macos_sys/host/clock.hpp"
#include "macos_sys/iokit.hpp"

namespace sim {

// ---------------------------------------------------------------- scenes
// Replaces the whole desktop. Returns the problem when the scene is refused
// (the desktop is then unchanged).
std::optional<std::string> load_scene_json(std::string_view json_text);
std::optional<std::string> load_scene_file(const std::string& path);
// The built-in realistic desktop (also used when nothing was loaded).
void load_default_scene();
std::string_view default_scene_json();
// Clears every fault, record, cost and registration, then loads the default scene.
void reset();

// ---------------------------------------------------------------- clock
// The stand-in's simulated clock, for the program to install as its host
// clock (macos_sys/host/services.hpp); see macos_sim/test_host.hpp.
sys::host::Clock& clock();
// The installed clock's time.
sys::host::Instant now();
// Moves the simulated clock on (and wakes every wait on it).
void advance(std::chrono::nanoseconds duration);
// Cost charged to the clock by each call of `function` (a platform function
// name such as "AXUIElementCopyAttributeValue"). Calls that message another
// process have plausible costs (an attribute read 100 µs, a remote-token
// element 20 µs, a window-number read 50 µs, a capture 8 ms, ...); every
// other call costs the default (1 µs unless changed). A slowed call is a
// larger cost.
void set_call_cost(std::string_view function, std::chrono::nanoseconds cost);
void set_default_call_cost(std::chrono::nanoseconds cost);
// Every call costs `cost`: drops the plausible per-function costs (as before
// they existed) and sets the default.
void set_uniform_call_cost(std::chrono::nanoseconds cost);

// ---------------------------------------------------------------- desktop
struct IconSpec {
    uint32_t width = 128;
    uint32_t height = 128;
    uint32_t color = 0x808080;
    bool has_tiff = true;
};

// An attribute value as an application reports it (to answer with a wrong type).
struct AxValueSpec {
    enum class Type { Missing, String, Number, Boolean, Point, Size, Rect, Error };
    Type type = Type::Missing;
    std::u16string text;
    double numbers[4] = {0, 0, 0, 0};
    bool boolean = false;
    int32_t error = 0;  // Error: the AXError the call returns
};

// A browser window as the browser's scripting interface lists it.
struct TabSpec {
    std::string title;  // bytes as listed (not checked as UTF-8)
    std::string url;
    bool operator==(const TabSpec&) const = default;
};
struct BrowserWindowSpec {
    int64_t script_id = 0;  // the window id the browser reports; 0: the window number
    std::vector<TabSpec> tabs;
    size_t active = 0;  // 1-based index of the active tab; 0: none
    bool operator==(const BrowserWindowSpec&) const = default;
};

struct WindowSpec {
    uint32_t number = 0;  // 0: choose the next free number
    std::u16string title;
    std::optional<std::u16string> ws_name;   // kCGWindowName; defaults to the title
    std::optional<std::u16string> ws_title;  // the window query's title; defaults to the title
    sys::CGRect bounds{{100, 100}, {800, 600}};
    int32_t level = 0;
    int32_t layer = 0;
    std::vector<uint64_t> spaces;  // empty: the current Space of the main display
    bool all_spaces = false;
    bool minimized = false;
    std::string role = "AXWindow";
    std::string subrole = "AXStandardWindow";
    uint64_t element_id = 0;  // 0: choose the next free element id of the process
    bool has_ax = true;
    bool has_window_number = true;  // _AXUIElementGetWindow answers for it
    std::map<std::string, AxValueSpec> ax;  // attribute overrides
    std::optional<BrowserWindowSpec> browser;  // tabs, when a browser's scripting lists the window
};

struct AppSpec {
    pid_t pid = 0;  // 0: choose the next free pid
    std::optional<std::string> bundle_id;
    std::optional<std::u16string> name;
    std::optional<std::string> executable;   // path of the executable URL
    std::optional<std::string> bundle_path;  // path of the bundle URL
    std::optional<IconSpec> icon;
    int64_t policy = 0;  // NSApplicationActivationPolicy
    bool finished_launching = true;
    std::vector<std::string> args;  // launch arguments after the executable
    std::vector<WindowSpec> windows;
};

pid_t launch_app(const AppSpec& app);  // posts the launch notification
void quit_app(pid_t pid);               // removes it and its windows, posts the termination
// Opens a window (frontmost of its application); returns its number, 0 when the pid is unknown.
uint32_t open_window(pid_t pid, const WindowSpec& window);
void close_window(uint32_t number);
void move_window(uint32_t number, sys::CGRect bounds);
void set_minimized(uint32_t number, bool minimized);
void set_window_title(uint32_t number, std::u16string title);
void move_window_to_space(uint32_t number, uint64_t space);
// As a click on the window: switches to its Space, activates its application, raises and focuses it.
void click_window(uint32_t number);
// As the user activating an application (Dock click).
void activate_app(pid_t pid);
// Makes `space` current on its display.
void switch_space(uint64_t space);
// The machine's power events, posted on the workspace's notification centre
// as a Mac posts them.
enum class PowerEvent { WillSleep, DidWake, ScreensDidSleep, ScreensDidWake };
void post_power_event(PowerEvent event);
// Makes the window a browser window with these tabs (nullopt: no longer one).
// A script id of 0 becomes the window number.
void set_browser_window(uint32_t number, std::optional<BrowserWindowSpec> browser);
// As a click on a tab (1-based): it becomes active and the window takes its title.
// Returns false when the window has no such tab.
bool select_tab(uint32_t number, size_t index);
void set_ax_attribute(uint32_t number, const std::string& attribute, AxValueSpec value);
void clear_ax_attribute(uint32_t number, const std::string& attribute);

struct WindowState {
    uint32_t number;
    pid_t pid;
    std::u16string title;
    sys::CGRect bounds;
    int32_t level;
    std::vector<uint64_t> spaces;
    bool minimized;
    uint64_t element_id;
    std::optional<BrowserWindowSpec> browser;
};
struct AppState {
    pid_t pid;
    std::optional<std::string> bundle_id;
    std::u16string name;
    int64_t policy;
    std::optional<uint32_t> focused_window;
};
std::optional<WindowState> window(uint32_t number);
std::vector<WindowState> windows();  // front to back
std::vector<AppState> apps();        // launch order
pid_t self_pid();                    // this process, listed as an accessory application
pid_t front_pid();                   // front application of the main display's current Space; 0 when none
pid_t front_pid_of_space(uint64_t space);
uint64_t current_space(uint32_t display = 0);  // 0: the main display
std::vector<uint64_t> spaces(uint32_t display = 0);
std::vector<uint32_t> displays();
uint32_t main_display();
std::optional<uint32_t> focused_window(pid_t pid);
std::optional<pid_t> pid_of_bundle(std::string_view bundle_id);

// ---------------------------------------------------------------- permissions
struct PermissionState {
    bool accessibility = true;
    bool screen_recording = true;
    sys::IOHIDAccessType input_monitoring = sys::kIOHIDAccessTypeGranted;
    int accessibility_prompts = 0;  // system prompts shown so far
    int screen_recording_prompts = 0;
    int input_monitoring_prompts = 0;
    std::vector<std::string> automation_denied;  // bundle ids, sorted
};
void set_accessibility(bool granted);
void set_screen_recording(bool granted);
void set_input_monitoring(sys::IOHIDAccessType access);
// Automation: whether this process may send Apple events to the application
// (granted unless denied).
void set_automation(std::string_view bundle_id, bool granted);
bool automation_granted(std::string_view bundle_id);
PermissionState permissions();

// ---------------------------------------------------------------- keyboard
// Posts through the event taps to the focused application, as the hardware does.
// Returns once every tap has answered.
void post_key(sys::CGKeyCode key, sys::CGEventFlags flags, bool down, bool autorepeat = false);
// `key`: the modifier key whose press or release changed the flags.
void post_flags_changed(sys::CGEventFlags flags, sys::CGKeyCode key = 0);
// Key down then key up.
void type_key(sys::CGKeyCode key, sys::CGEventFlags flags = 0);
struct KeyDelivery {
    sys::CGEventType type;
    sys::CGKeyCode key;
    sys::CGEventFlags flags;
    bool swallowed;   // a tap returned no event
    pid_t delivered_to;  // the front application that received it; 0 when swallowed or none
    int64_t wall_ns;     // real time (CLOCK_REALTIME) of the posting, so another process can time the program
    int64_t tap_ns = 0;   // real time the first tap's thread took the event up; 0 when no tap did
    int64_t done_ns = 0;  // real time the posting returned, every tap having answered
};
std::vector<KeyDelivery> key_deliveries();
void clear_key_deliveries();
// Keyboard layout: characters typed by a key without and with Shift.
void set_key_characters(sys::CGKeyCode key, std::u16string plain, std::u16string shifted);
// As fingers on a keyboard: modifiers held down set the flags of every later
// event. A modifier key posts a flags change; any other key a key event.
// Names: letters, digits, "tab", "space", "return", "escape", "delete",
// "left", "f1"..."f12", "`", "-", ... and the modifiers "cmd", "shift",
// "opt", "ctrl", "fn", "capslock" (with aliases and right-hand forms "rcmd", ...).
std::optional<sys::CGKeyCode> key_code(std::string_view name);
std::string key_name(sys::CGKeyCode key);  // the first name of the key; its number when it has none
bool is_modifier_key(sys::CGKeyCode key);
void key_down(sys::CGKeyCode key);
void key_up(sys::CGKeyCode key);
// "cmd+shift+tab": presses the modifiers not yet held, types the last key
// with them, releases what it pressed. Returns the problem with an unknown
// name (nothing is posted then).
std::optional<std::string> type_chord(std::string_view chord);
std::optional<std::string> chord_problem(std::string_view chord);  // what type_chord would refuse
sys::CGEventFlags held_flags();
std::vector<sys::CGKeyCode> held_keys();
// The system turns off the taps (they receive the matching notification event).
void disable_taps_by_timeout();
void disable_taps_by_user_input();
int live_event_taps();

// ---------------------------------------------------------------- faults
// The application's accessibility stops answering: calls on its elements
// fail with kAXErrorCannotComplete once the element's messaging time-out has
// passed on the simulated clock.
void set_unresponsive(pid_t pid, bool unresponsive);
void set_refuses_activation(pid_t pid, bool refuses);
// The private function is absent: lookups by name find nothing.
void hide_symbol(std::string_view name);
// The private function returns null (or 0) instead of its object.
void set_null_result(std::string_view function, bool null_result);
// A capture of the window succeeds but its pixels cannot be read.
void set_image_unreadable(uint32_t number, bool unreadable);
// Raw KERN_PROCARGS2 bytes for a process (instead of those built from its arguments).
void set_procargs_raw(pid_t pid, std::vector<uint8_t> bytes);
// The system's default accessibility messaging time-out (6 s).
void set_default_messaging_timeout(double seconds);

// ---------------------------------------------------------------- records
struct Call {
    std::string function;
    std::string detail;
    int64_t wall_ns;  // real time (CLOCK_REALTIME) of the call
};
std::vector<Call> calls();
size_t call_count(std::string_view function);
void clear_calls();
size_t symbol_lookups(std::string_view name);

struct PostedEventRecord {
    pid_t pid;
    std::array<uint8_t, 256> bytes;
};
std::vector<PostedEventRecord> posted_event_records();

struct ObjectStats {
    int64_t live = 0;  // created and not yet released (constants excluded)
    int64_t created = 0;
    int64_t destroyed = 0;
    int64_t double_releases = 0;
    int64_t uses_after_release = 0;
    int64_t wrong_kind_uses = 0;
    std::map<std::string, int64_t> live_by_kind;
};
ObjectStats object_stats();

// ---------------------------------------------------------------- child processes
// The stand-in's child processes, for the program to install as its host
// child processes: each is played by the handler of its path. What a child
// does: `stdout_text` and `stderr_text` are written to its pipes at once; it
// exits with `exit_code` after `duration` on the simulated clock; with
// `hangs` it never exits until killed.
struct ProcessReply {
    std::string stdout_text;
    std::string stderr_text;
    int exit_code = 0;
    std::chrono::nanoseconds duration{0};
    bool hangs = false;
};
using ProcessHandler = std::function<ProcessReply(const std::string& path, const std::vector<std::string>& args)>;
sys::host::ChildProcesses& child_processes();
// Handles children started with this path (such as "/usr/bin/osascript")
// inside this process.
void set_process_handler(const std::string& path, ProcessHandler handler);
// Without a handler, a system tool of the Mac runs as the stand-in's own
// executable ("/usr/bin/osascript": korvel-sim-osascript, found beside this
// library or in $KORVEL_SIM_TOOLS), a real child process that asks this
// process over the control socket. Its work takes no simulated time unless
// it says so (a hang, a duration); polls of it wait for that real work. Any
// other path fails to start with ENOENT. The running program, which starts
// real children, gives this as their resolver: a path without a tool of the
// stand-in comes back unchanged.
std::string tool_executable(const std::string& path);  // empty when none
std::string resolve_tool_path(const std::string& path);
struct SpawnRecord {
    std::string path;
    std::vector<std::string> args;
    pid_t pid;       // the pid the seam gave the program
    pid_t os_pid;    // the real process of a tool; 0 for a handler's child
    bool killed;
    bool reaped;
};
std::vector<SpawnRecord> spawned_processes();
// Non-blocking waits for children fail with `error` (0: they work again).
void set_child_poll_error(int error);

// What the stand-in's osascript does for scripts aimed at one browser
// (when it runs; a browser that is not running is never affected).
struct OsascriptFault {
    bool hangs = false;                    // never ends until killed
    std::chrono::nanoseconds duration{0};  // simulated time the run takes
    std::optional<int> exit_code;          // fails with this status and `stderr_text`, printing nothing
    std::string stderr_text;
    size_t stderr_noise = 0;               // bytes of warnings written to standard error first
    bool invalid_utf8 = false;             // a 0xFF byte ends every tab title
    bool operator==(const OsascriptFault&) const = default;
};
void set_osascript_fault(std::string_view bundle_id, OsascriptFault fault);  // a default one clears it
std::optional<OsascriptFault> osascript_fault(std::string_view bundle_id);
// How the stand-in's tools were called, in order.
struct ToolRun {
    std::string tool;
    std::vector<std::string> args;
};
std::vector<ToolRun> tool_runs();

// ---------------------------------------------------------------- control socket
// Line-delimited JSON requests from other processes (korvel-simctl, the
// stand-in's tools); see libs/macos-sim/README.md for the requests.
// $KORVEL_SIM_SOCKET, else a per-user path ($XDG_RUNTIME_DIR/korvel-sim.sock,
// else /tmp/korvel-sim-<uid>/control.sock).
std::string default_control_socket_path();
// Starts listening; returns the problem when it cannot. Only processes of
// this user are answered.
std::optional<std::string> start_control_server(const std::string& path = default_control_socket_path());
void stop_control_server();
std::string control_server_path();  // empty when not listening
// Answers one request line (what the socket does for each line).
std::string handle_control_request(std::string_view line);

// ---------------------------------------------------------------- the program's own windows
// What AppKit holds for a window of this program, found by the native view
// handle the shell hands to sys::NSView_window (the first use makes the
// window, as a Mac has one behind every view).
struct EffectViewState {
    int64_t material = 0;
    int64_t blending_mode = 0;
    int64_t state = 0;
    uint64_t autoresizing_mask = 0;
    double corner_radius = 0;
    sys::CGRect frame{};
};
struct PanelState {
    std::string class_name;
    std::string superclass_name;
    std::vector<std::string> class_protocols;
    uint64_t collection_behavior = 0;
    std::vector<uint64_t> behavior_changes;  // every value set, in order
    int64_t level = 0;
    uint64_t style_mask = 0;
    sys::CGRect frame{};  // AppKit coordinates
    bool visible = false;  // ordered in
    bool key = false;
    size_t subviews = 0;  // of the content view
    std::vector<EffectViewState> effect_views;  // the content view's visual-effect subviews, bottom first
    bool effect_view_at_bottom = false;
    int drags = 0;  // window drags started by an event
    int events_to_superclass = 0;  // events that reached AppKit's own sendEvent:
};
std::optional<PanelState> panel(uintptr_t native_view);
// Every window of the program AppKit knows, by native view handle.
std::vector<std::pair<uintptr_t, PanelState>> panels();
void set_panel_frame(uintptr_t native_view, sys::CGRect frame);
// A plain subview of the window's content view (the web view).
void add_panel_subview(uintptr_t native_view);
// Sends the window a mouse event through its class; returns when handled.
void send_panel_event(uintptr_t native_view, uint64_t type, sys::CGPoint location_in_window);
int live_effect_views();
// The pointer, in AppKit coordinates (default: the middle of the main screen).
void set_mouse_location(sys::CGPoint where);
// The bands of a display's screen: its menu bar, its Dock at the bottom and
// the safe-area top inset (none: the system has no safe-area insets).
struct ScreenInsets {
    double menu_bar = 24;
    double dock = 0;
    std::optional<double> safe_area_top;
};
void set_screen_insets(uint32_t display, ScreenInsets insets);
// This process is the active application.
bool app_active();

// ---------------------------------------------------------------- process
// Process activities begun with NSProcessInfo_beginActivityWithOptions and not yet ended.
int activities_in_progress();

}  // namespace sim
