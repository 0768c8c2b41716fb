#pragma once
// The fixed application configuration the shell is built from: identity, the
// three windows, what the pages may ask of the shell, the updater settings and
// the embedded page. None of it changes at run time.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app_lib/assets.hpp"

namespace app_config {

struct Identity {
    std::string_view product_name;
    std::string_view identifier;
    std::string_view version;
    std::string_view package_name;
    std::string_view description;
};

const Identity& identity();

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

enum class TitleBar { Standard, Overlay };

// One window of the configuration; sizes are logical pixels.
struct WindowDef {
    std::string_view label;
    std::string_view title;
    Size initial_size;
    Size min_size;
    std::optional<Size> max_size;
    bool centred = false;
    bool visible = false;
    bool focus_on_create = false;
    bool focusable = true;
    bool decorations = false;
    TitleBar title_bar = TitleBar::Standard;
    // Where the window buttons sit under an overlay title bar.
    std::optional<std::pair<int, int>> traffic_lights;
    bool resizable = false;
    bool maximizable = false;
    bool minimizable = false;
    bool closable = false;
    bool transparent = true;
    bool shadow = false;
    bool always_on_top = true;
    bool skip_taskbar = true;
    std::string_view entry = "index.html";
};

// "main" (the overlay), "settings", "live_preview", in that order.
const std::vector<WindowDef>& windows();

// What the pages may ask of the shell's own services, by the name a page
// sends: single operations, and services granted with their whole default set
// (every name under the prefix). All three windows have the same rights.
const std::vector<std::string_view>& granted_shell_operations();
const std::vector<std::string_view>& granted_shell_services();
bool shell_operation_granted(std::string_view name);

struct UpdaterSettings {
    std::string_view manifest_path;
    // The base64 form of the signing tool's two-line public-key text.
    std::string_view public_key;
    std::string_view windows_install_mode;
};

const UpdaterSettings& updater();

// The configuration the shell runs with, checked once at start-up.
struct ShellConfig {
    const Identity* identity = nullptr;
    std::vector<WindowDef> windows;
    const UpdaterSettings* updater = nullptr;
    const assets::Bundle* page = nullptr;
};

class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Builds and checks the shell configuration from the tables above and the
// embedded page; throws ConfigError naming what cannot be used.
ShellConfig build_shell_config(const assets::Bundle& page);
// The same checks over any window list (tests hand in broken ones).
ShellConfig build_shell_config(std::vector<WindowDef> windows, const assets::Bundle& page);

}  // namespace app_config
