#pragma once
// The settings file "config.json" in the application-configuration folder:
// read once at start-up, rewritten whole after every change.
//
// A save writes a temporary file beside the target and renames it over the
// target, so a crash never leaves a half-written file; saves are serialised,
// and `save_current_settings` gathers the values under the same lock, so a
// save can never write back a value another save has just replaced. A file
// that exists but cannot be read or parsed is renamed aside (the file name
// followed by ".bad") by the first save rather than silently replaced.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "applog/config_dir.hpp"
#include "switcher/bindings.hpp"
#include "switcher_core/raw.hpp"

namespace config {

inline constexpr std::string_view kSettingsFileName = "config.json";
// Where a file that could not be used is kept: its name followed by this.
inline constexpr std::string_view kKeptAsideSuffix = ".bad";
// A larger file is not read; it counts as unreadable.
inline constexpr std::uintmax_t kMaxSettingsBytes = 1 << 20;

// The settings window's outer size in physical pixels.
struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const WindowSize&) const = default;
};

// The file's nine values, in their written order.
struct PersistedSettings {
    switcher_core::raw::GroupingConfig grouping;
    switcher::bindings::HotkeyBinding hotkey_binding = switcher::bindings::default_main_binding;
    switcher::bindings::LaneBindings lane_bindings;
    bool show_settings_entry_in_switcher = false;
    bool show_preview_popover = false;
    bool enable_spaces_layer = false;
    std::optional<WindowSize> settings_window_size;
    bool include_browser_tabs_in_search = true;
    bool show_browser_tabs_under_windows = false;

    bool operator==(const PersistedSettings&) const = default;
};

// The written form: two-space indented JSON, the keys in order, no final line feed.
std::string settings_text(const PersistedSettings& settings);

using LogLine = std::function<void(std::string_view)>;

// Reads the file's text: the values it holds, the defaults for the rest,
// and the log lines for what was malformed (`path` names the file in them).
// `usable` is set to false when the text as a whole was refused.
PersistedSettings parse_settings(std::string_view text, const std::filesystem::path& path, const LogLine& log,
                                 bool* usable = nullptr);

// "\"...\"" with a double quote or backslash inside preceded by a backslash.
std::string quoted_path(const std::filesystem::path& path);

// The file in the folder a resolver gives (the user's own by default).
class SettingsFile {
public:
    using Resolver = std::function<ConfigDir()>;
    // Called with the written temporary file just before it replaces the
    // target; tests use it to stop there.
    using BeforeRename = std::function<void(const std::filesystem::path& temporary)>;

    explicit SettingsFile(Resolver resolve = app_config_dir, LogLine log = {});

    // Never fails: problems give defaults and, where it matters, a log line.
    PersistedSettings load();
    // Rewrites the whole file; the error text, or none.
    std::optional<std::string> save(const PersistedSettings& settings);
    // `gather` builds the values to write from the current ones; it runs
    // under the save lock, so the file always ends with the latest values.
    std::optional<std::string> save_current(const std::function<PersistedSettings()>& gather);

    void set_before_rename(BeforeRename hook) { before_rename_ = std::move(hook); }

private:
    std::optional<std::string> write_locked(const PersistedSettings& settings);

    Resolver resolve_;
    LogLine log_;
    BeforeRename before_rename_;
    std::mutex mutex_;
    // The file that load could not use, until a save has put it aside.
    std::optional<std::filesystem::path> keep_aside_;
};

// The program's settings file (in the folder of HOME).
SettingsFile& settings_file();
PersistedSettings load_settings();
std::optional<std::string> save_settings(const PersistedSettings& settings);
std::optional<std::string> save_current_settings(const std::function<PersistedSettings()>& gather);

}  // namespace config
