#pragma once
// The per-user application-configuration folder, as a Mac names it.

#include <filesystem>
#include <string>

namespace config {

inline constexpr const char* kAppIdentifier = "com.velmora.korvel";

// The folder, or an error text; never both.
class ConfigDir {
public:
    static ConfigDir found(std::filesystem::path path) { return ConfigDir(std::move(path), {}); }
    static ConfigDir failed(std::string error) { return ConfigDir({}, std::move(error)); }

    bool ok() const { return error_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    // "could not resolve app config dir: " and the reason.
    const std::string& error() const { return error_; }

private:
    ConfigDir(std::filesystem::path path, std::string error) : path_(std::move(path)), error_(std::move(error)) {}
    std::filesystem::path path_;
    std::string error_;
};

// The home folder (HOME, or the user database's entry without it) joined with
// "Library/Application Support" and the application identifier. Creates nothing.
ConfigDir app_config_dir();

}  // namespace config
