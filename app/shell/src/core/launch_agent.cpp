/*
 * Turns start at login on and off by writing or removing a launchd property list under the home
 * folder. The file itself is the state: is_enabled looks for it, enable replaces it through a
 * temporary file, and disable deletes it. Enable and disable return an error text, or nothing on
 * success.
 */
#include "app_lib/launch_agent.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace app_lib::launch_agent {
namespace {

// Without this, a label or path holding an ampersand or angle bracket would make the plist
// malformed XML.
std::string xml_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::filesystem::path plist_path(const std::filesystem::path& home, std::string_view name) {
    return home / "Library/LaunchAgents" / (std::string(name) + ".plist");
}

// RunAtLoad makes launchd start the program when the agent is loaded, which happens at login. The
// array has one entry, so the program gets no arguments.
std::string plist(std::string_view label, const std::filesystem::path& executable) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "  <key>Label</key>\n"
           "  <string>" + xml_escaped(label) + "</string>\n"
           "  <key>ProgramArguments</key>\n"
           "  <array>\n"
           "    <string>" + xml_escaped(executable.string()) + "</string>\n"
           "  </array>\n"
           "  <key>RunAtLoad</key>\n"
           "  <true/>\n"
           "</dict>\n"
           "</plist>\n";
}

// path_ is built from name_ because name has already been moved from, so name_ must be declared
// before path_.
LaunchAgent::LaunchAgent(std::filesystem::path home, std::string name, std::filesystem::path executable)
    : name_(std::move(name)), executable_(std::move(executable)), path_(plist_path(home, name_)) {}

bool LaunchAgent::is_enabled() const {
    std::error_code ec;
    // With the error code overload, a path that cannot be examined counts as disabled instead of
    // throwing.
    return std::filesystem::is_regular_file(path_, ec);
}

std::optional<std::string> LaunchAgent::enable() const {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec) return "cannot create " + path_.parent_path().string() + ": " + ec.message();
    // Written beside the agent and renamed over it, so login never finds half a file.
    const auto tmp = path_.string() + ".tmp";
    // O_TRUNC clears what an interrupted run left behind, and O_NOFOLLOW makes the open fail if
    // the temporary name is a symbolic link.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return "cannot write " + tmp + ": " + std::strerror(errno);
    const std::string body = plist(name_, executable_);
    std::string_view left = body;
    bool ok = true;
    // write may take only part of the text, so the loop drops what was written and goes on with
    // the rest.
    while (!left.empty()) {
        const ssize_t n = ::write(fd, left.data(), left.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        left.remove_prefix(static_cast<size_t>(n));
    }
    // Saved because close may overwrite the errno of a failed write.
    const int saved = errno;
    // close stands first in the condition so the descriptor is closed even when the write failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) {
        const std::string reason = std::strerror(ok ? errno : saved);
        ::unlink(tmp.c_str());
        return "cannot write " + path_.string() + ": " + reason;
    }
    return std::nullopt;
}

std::optional<std::string> LaunchAgent::disable() const {
    std::error_code ec;
    // Removing a file that does not exist is not an error, so disabling twice succeeds.
    std::filesystem::remove(path_, ec);
    if (ec) return "cannot remove " + path_.string() + ": " + ec.message();
    return std::nullopt;
}

}  // namespace app_lib::launch_agent
