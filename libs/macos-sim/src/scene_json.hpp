#pragma once
// The scene's JSON rules, shared with the control requests that carry the
// same objects (an application to launch, a window to open, a browser's tabs).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "macos_sim/control.hpp"

namespace sim {

// Thrown by the readers below: where in the object, and what is wrong there.
struct JsonProblem {
    std::string where;
    std::string what;
};

AppSpec read_app_spec(const nlohmann::json& app, const std::string& where);
WindowSpec read_window_spec(const nlohmann::json& window, const std::string& where);
// The "tabs" and "script_id" of a window object; nullopt without "tabs".
std::optional<BrowserWindowSpec> read_browser_window(const nlohmann::json& window, const std::string& where);
// [x, y, width, height]
sys::CGRect read_rect(const nlohmann::json& value, const std::string& where);

}  // namespace sim
