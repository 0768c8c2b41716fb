#pragma once
// What the update subsystem needs of the running application. The shell
// implements it; tests give their own.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "applog/config_dir.hpp"

namespace updates {

inline constexpr std::string_view kStatusEvent = "updates://status";

class Host {
public:
    virtual ~Host() = default;

    // Sends an event with its payload to every page. Called outside every lock of
    // this library; a failure (an exception included) is ignored by the caller.
    virtual void emit_to_pages(std::string_view event, const nlohmann::ordered_json& payload) = 0;

    // Shows one system notification; whether it could be shown is not reported.
    virtual void notify(const std::string& title, const std::string& body) = 0;

    // The per-user configuration folder that holds the update files.
    virtual config::ConfigDir config_dir() const { return config::app_config_dir(); }
};

}  // namespace updates
