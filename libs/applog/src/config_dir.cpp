/*
 * Finds the per-user configuration folder from HOME, or from the user database when HOME is
 * missing or empty, and gives an error when neither names a home.
 */
#include "applog/config_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace config {
namespace {

// The home folder from the user database, for a process started without HOME.
std::string home_from_user_database() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit, hence the fallback size.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // A user without an entry gives return value 0 and a null found, so both are checked.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return {};
    // pw_dir points into buf, so it is copied into the returned string before buf goes away.
    return found->pw_dir;
}

}  // namespace

ConfigDir app_config_dir() {
    const char* env_home = std::getenv("HOME");
    std::string home = env_home != nullptr && *env_home != '\0' ? std::string(env_home) : home_from_user_database();
    if (home.empty()) return ConfigDir::failed("could not resolve app config dir: home directory not found");
    return ConfigDir::found(std::filesystem::path(home) / "Library/Application Support" / kAppIdentifier);
}

}  // namespace config
