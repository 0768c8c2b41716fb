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
};
void set_accessibility(bool granted);
void set_screen_recording(bool granted);
void set_input_monitoring(sys::IOHIDAccessType access);
PermissionState permissions();

// ---------------------------------------------------------------- keyboard
// Posts through the event taps to the focused application, as the hardware does.
// Returns once every tap has answered.
void post_key(sys::CGKeyCode key, sys::CGEventFlags flags, bool down, bool autorepeat = false);
void post_flags_changed(sys::CGEventFlags flags);
// Key down then key up.
void type_key(sys::CGKeyCode key, sys::CGEventFlags flags = 0);
struct KeyDelivery {
    sys::CGEventType type;
    sys::CGKeyCode key;
    sys::CGEventFlags flags;
    bool swallowed;   // a tap returned no event
    pid_t delivered_to;  // the front application that received it; 0 when swallowed or none
};
std::vector<KeyDelivery> key_deliveries();
void clear_key_deliveries();
// Keyboard layout: characters typed by a key without and with Shift.
void set_key_characters(sys::CGKeyCode key, std::u16string plain, std::u16string shifted);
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
// Handles children started with this path (such as "/usr/bin/osascript").
// A path without a handler fails to start with ENOENT.
void set_process_handler(const std::string& path, ProcessHandler handler);
struct SpawnRecord {
    std::string path;
    std::vector<std::string> args;
    pid_t pid;
    bool killed;
};
std::vector<SpawnRecord> spawned_processes();

// ---------------------------------------------------------------- process
// Process activities begun with NSProcessInfo_beginActivityWithOptions and not yet ended.
int activities_in_progress();

}  // namespace sim
