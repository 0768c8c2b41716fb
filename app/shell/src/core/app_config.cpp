/*
 * Holds the program's fixed configuration as function-local statics: its identity, its windows,
 * the shell operations a page may call, and the updater settings. build_shell_config checks the
 * windows and the embedded page against each other, checks the updater settings, and throws
 * ConfigError at the first problem, so a caller that gets a ShellConfig has one that passed every
 * check here. The result points at the statics and at the caller's page bundle instead of copying
 * them. shell_operation_granted is the gate the bridge asks before it runs a shell operation.
 */
#include "app_lib/app_config.hpp"

#include <algorithm>
#include <set>

namespace app_config {
namespace {

// The label is the key by which commands and the bridge find a window, so it has to match the
// literals used there; build_shell_config insists on this one, "settings" and "live_preview".
WindowDef overlay_window() {
    WindowDef w;
    w.label = "main";
    w.title = "Korvel";
    w.initial_size = {860, 420};
    w.min_size = {200, 150};
    w.centred = true;
    return w;
}

WindowDef settings_window() {
    WindowDef w;
    w.label = "settings";
    w.title = "Korvel Settings";
    // Initial and smallest size are equal, so the user can enlarge this window but not shrink it
    // below its opening size.
    w.initial_size = {720, 480};
    w.min_size = {720, 480};
    w.centred = true;
    w.focus_on_create = true;
    w.decorations = true;
    w.title_bar = TitleBar::Overlay;
    // The title bar lies over the page's content, so the window buttons are given an explicit
    // place.
    w.traffic_lights = std::pair{20, 24};
    w.resizable = true;
    w.maximizable = true;
    w.minimizable = true;
    w.closable = true;
    return w;
}

// Has the same initial and smallest size as the overlay window; keep the two in step when changing
// either.
WindowDef live_preview_window() {
    WindowDef w;
    w.label = "live_preview";
    w.title = "Korvel Live Preview";
    w.initial_size = {860, 420};
    w.min_size = {200, 150};
    // Placed beside the settings window when it is shown, never centred.
    w.centred = false;
    return w;
}

// Both dimensions must fit, and equality counts: 720 by 480 fits itself, while 900 by 100 does not
// fit 860 by 420.
bool fits(const Size& inner, const Size& outer) { return inner.width <= outer.width && inner.height <= outer.height; }

// Checks the form only and decodes nothing: a length that is a multiple of four, the standard
// alphabet, and "=" only in the last two places. Empty text is refused.
bool is_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            ++padding;
            // Padding earlier than the last two characters is wrong: in "A===" the first "="
            // stands at index 1, and 1 + 2 is less than 4.
            if (i + 2 < text.size()) return false;
            continue;
        }
        // Nothing may follow padding, which refuses "AB=C" although its "=" stands in an allowed
        // place.
        if (padding > 0) return false;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

const Identity& identity() {
    static const Identity id{"Korvel", "com.velmora.korvel", "0.2.25", "korvel-app",
                             "A multi-level, customisable switcher overlay"};
    return id;
}

const std::vector<WindowDef>& windows() {
    static const std::vector<WindowDef> list{overlay_window(), settings_window(), live_preview_window()};
    return list;
}

// Operations granted by their complete name. A grant only opens the gate: the bridge still rejects
// a granted operation it has no code for, with a different message.
const std::vector<std::string_view>& granted_shell_operations() {
    static const std::vector<std::string_view> ops{
        "plugin:app|name", "plugin:app|version", "plugin:app|identifier", "plugin:app|bundle_type",
        "plugin:app|shell_version", "plugin:app|supports_multiple_windows", "plugin:app|register_listener",
        "plugin:app|remove_listener",
        "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
        "plugin:window|title", "plugin:window|theme", "plugin:window|inner_size", "plugin:window|outer_size",
        "plugin:window|inner_position", "plugin:window|outer_position", "plugin:window|scale_factor",
        "plugin:window|current_monitor", "plugin:window|primary_monitor", "plugin:window|available_monitors",
        "plugin:window|monitor_from_point", "plugin:window|cursor_position", "plugin:window|is_visible",
        "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_minimized",
        "plugin:window|is_maximized", "plugin:window|is_fullscreen", "plugin:window|is_resizable",
        "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
        "plugin:window|is_always_on_top", "plugin:window|is_enabled", "plugin:window|activity_name",
        "plugin:window|scene_identifier", "plugin:window|get_all_windows",
        "plugin:window|internal_toggle_maximize", "plugin:window|center", "plugin:window|set_size",
        "plugin:window|set_position", "plugin:window|set_max_size", "plugin:window|start_dragging",
        "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
        "plugin:webview|internal_toggle_devtools",
        "plugin:autostart|is_enabled", "plugin:autostart|enable", "plugin:autostart|disable",
        "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
        "plugin:process|restart",
        "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
        "plugin:updater|download_and_install",
    };
    return ops;
}

// Services granted as a whole. Each entry ends in "|", so a prefix cannot match another service
// whose name merely begins the same way.
const std::vector<std::string_view>& granted_shell_services() {
    static const std::vector<std::string_view> services{
        "plugin:image|", "plugin:menu|", "plugin:tray|", "plugin:path|", "plugin:resources|", "plugin:notification|",
    };
    return services;
}

bool shell_operation_granted(std::string_view name) {
    const auto& ops = granted_shell_operations();
    if (std::find(ops.begin(), ops.end(), name) != ops.end()) return true;
    for (const auto prefix : granted_shell_services()) {
        // The name must be longer than the prefix: "plugin:menu|new" passes, the bare
        // "plugin:menu|" does not.
        if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

const UpdaterSettings& updater() {
    // The release key's public half, in the form the signing tool writes it.
    static const UpdaterSettings settings{
        "/download/korvel/latest.json",
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjU1OUYxNjJEODc2NkM0OApSV1JJYkhiWVl2RlpaVStuY1Q4S0"
        "NhSTA5RG9qZVhIY2l5K2hOek1NSDJJTG5hK3dmTWNHMGtjTAo=",
        "passive",
    };
    return settings;
}

// The static list is copied into the by-value parameter, so moving it into the config below leaves
// windows() intact.
ShellConfig build_shell_config(const assets::Bundle& page) { return build_shell_config(windows(), page); }

// The returned config keeps a pointer to the page, so the bundle must outlive it.
ShellConfig build_shell_config(std::vector<WindowDef> defs, const assets::Bundle& page) {
    std::set<std::string_view> labels;
    for (const auto& w : defs) {
        const std::string label(w.label);
        if (w.label.empty()) throw ConfigError("a window has no label");
        // insert reports false for a label already in the set, which is how duplicates are found.
        if (!labels.insert(w.label).second) throw ConfigError("window label \"" + label + "\" is used twice");
        if (w.initial_size.width == 0 || w.initial_size.height == 0)
            throw ConfigError("window \"" + label + "\" has an empty initial size");
        if (!fits(w.min_size, w.initial_size))
            throw ConfigError("window \"" + label + "\" starts smaller than its smallest size");
        if (w.max_size && (!fits(w.initial_size, *w.max_size) || !fits(w.min_size, *w.max_size)))
            throw ConfigError("window \"" + label + "\" starts larger than its largest size");
        // Bundle paths begin with "/" while a window's entry does not, hence the added slash; the
        // match is exact.
        if (page.find("/" + std::string(w.entry)) == nullptr)
            throw ConfigError("window \"" + label + "\" loads \"" + std::string(w.entry) +
                              "\", which the embedded page does not have");
    }
    // Other code addresses these windows by literal label, so a list without one of them is
    // refused even if each window in it is valid.
    for (const std::string_view required : {"main", "settings", "live_preview"}) {
        if (labels.count(required) == 0) throw ConfigError("no window is labelled \"" + std::string(required) + "\"");
    }
    for (const auto& file : page.files()) {
        // Unpacks each file once and drops the result, so a damaged file stops the start instead
        // of showing up when a page asks for it.
        if (!assets::decompress(file))
            throw ConfigError("embedded file \"" + std::string(file.path) + "\" does not unpack to its recorded size");
    }
    const auto& up = updater();
    if (up.manifest_path.empty() || up.manifest_path.front() != '/')
        throw ConfigError("the update manifest path is not absolute");
    // 152 characters are 38 groups of four. A key of another length has to change this number too.
    if (up.public_key.size() != 152 || !is_base64(up.public_key))
        throw ConfigError("the updater's public key is not 152 characters of base64");

    ShellConfig config;
    config.identity = &identity();
    // Moved only now, after the checks have read the windows.
    config.windows = std::move(defs);
    config.updater = &up;
    config.page = &page;
    return config;
}

}  // namespace app_config
