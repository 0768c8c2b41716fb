#pragma once
// Start at login as a per-user launch agent: a property list in the user's
// Library/LaunchAgents that starts the program when the user logs in.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::launch_agent {

// "<home>/Library/LaunchAgents/<name>.plist".
std::filesystem::path plist_path(const std::filesystem::path& home, std::string_view name);

// The property list: the label, the executable as the only program argument,
// run at load.
std::string plist(std::string_view label, const std::filesystem::path& executable);

// The three operations the settings page uses; errors are texts.
class LaunchAgent {
public:
    LaunchAgent(std::filesystem::path home, std::string name, std::filesystem::path executable);

    bool is_enabled() const;
    std::optional<std::string> enable() const;
    std::optional<std::string> disable() const;
    const std::filesystem::path& path() const { return path_; }

private:
    std::string name_;
    std::filesystem::path executable_;
    std::filesystem::path path_;
};

}  // namespace app_lib::launch_agent
