#include "platform_macos/profile_avatars.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

namespace platform_macos::profile_avatars {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Reads "profile"."info_cache" straight from parser events and skips
// everything else as it streams past, so neither the size nor the nesting of
// the rest of the file costs memory. Duplicate members behave as in a parsed
// object: the last one counts.
class LocalStateReader {
public:
    bool null() { return scalar(Value::Other); }
    bool boolean(bool) { return scalar(Value::Other); }
    bool number_integer(json::number_integer_t) { return scalar(Value::Other); }
    bool number_unsigned(json::number_unsigned_t) { return scalar(Value::Other); }
    bool number_float(json::number_float_t, const json::string_t&) { return scalar(Value::Other); }
    bool string(json::string_t& value) {
        if (skip_ == 0) place(Value::String, &value);
        return true;
    }
    bool binary(json::binary_t&) { return scalar(Value::Other); }
    bool start_object(std::size_t) { return open(Value::Object); }
    bool start_array(std::size_t) { return open(Value::Other); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& name) {
        if (skip_ == 0) stack_.back().key = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::vector<LocalStateProfile> result() {
        std::vector<LocalStateProfile> out;
        if (!info_cache_present_) return out;
        out.reserve(profiles_.size());
        for (auto& [key, profile] : profiles_) out.push_back(std::move(profile));
        return out;
    }

private:
    enum class Value { Object, String, Other };
    enum class Role { Root, Profile, InfoCache, Entry };
    struct Frame {
        Role role;
        std::string key;  // the member being read
    };

    // Takes a value (a scalar, or an object about to open) and says which
    // role the object gets, if it is read at all.
    std::optional<Role> place(Value value, json::string_t* text = nullptr) {
        const bool is_object = value == Value::Object;
        if (stack_.empty()) return is_object ? std::optional(Role::Root) : std::nullopt;
        Frame& frame = stack_.back();
        switch (frame.role) {
            case Role::Root:
                if (frame.key == "profile") {
                    profiles_.clear();
                    info_cache_present_ = false;
                    if (is_object) return Role::Profile;
                }
                return std::nullopt;
            case Role::Profile:
                if (frame.key == "info_cache") {
                    profiles_.clear();
                    info_cache_present_ = is_object;
                    if (is_object) return Role::InfoCache;
                }
                return std::nullopt;
            case Role::InfoCache:
                if (is_object) {
                    profiles_.insert_or_assign(frame.key, LocalStateProfile{frame.key, std::nullopt, std::nullopt});
                    current_ = &profiles_.at(frame.key);
                    return Role::Entry;
                }
                profiles_.erase(frame.key);
                return std::nullopt;
            case Role::Entry: {
                std::optional<std::string> taken;
                if (value == Value::String) taken = std::move(*text);
                if (frame.key == "name") {
                    current_->name = std::move(taken);
                } else if (frame.key == "gaia_picture_file_name") {
                    current_->picture_file = std::move(taken);
                }
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    bool scalar(Value value) {
        if (skip_ == 0) place(value);
        return true;
    }

    bool open(Value value) {
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        if (const std::optional<Role> role = place(value)) {
            stack_.push_back(Frame{*role, {}});
        } else {
            skip_ = 1;
        }
        return true;
    }

    bool close() {
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        stack_.pop_back();
        return true;
    }

    std::vector<Frame> stack_;  // at most four deep: root, profile, info_cache, entry
    std::size_t skip_ = 0;      // depth inside a container that is not read
    bool info_cache_present_ = false;
    std::map<std::string, LocalStateProfile> profiles_;
    LocalStateProfile* current_ = nullptr;
};

// One path component that names an entry of its folder itself.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// True when `inner` is `outer` or lies below it (both resolved).
bool inside(const fs::path& inner, const fs::path& outer) {
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
}

}  // namespace

std::vector<LocalStateProfile> parse_local_state(std::string_view text) {
    LocalStateReader reader;
    if (!json::sax_parse(text, &reader, json::input_format_t::json, true)) return {};
    return reader.result();
}

std::optional<std::string> read_capped_file(const std::string& path, std::size_t max_bytes) {
    // Non-blocking, so that a pipe or device put in the file's place cannot
    // stall the caller before fstat turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= max_bytes) {
        std::string bytes;
        char buf[65536];
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            if (n == 0) break;
            const auto count = static_cast<std::size_t>(n);
            // The file may have grown since fstat.
            if (bytes.size() + count > max_bytes) {
                ok = false;
                break;
            }
            bytes.append(buf, count);
        }
        if (ok) out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

std::optional<std::string> confined_avatar_path(const std::string& folder, const LocalStateProfile& profile) {
    if (!profile.picture_file || !plain_name(profile.directory) || !plain_name(*profile.picture_file)) {
        return std::nullopt;
    }
    const fs::path avatar = fs::path(folder) / profile.directory / *profile.picture_file;
    std::error_code ec;
    // The profile folder is taken as named, not resolved: a profile folder
    // that is itself a link leads out just as a linked picture does.
    const fs::path real_profile_folder = fs::canonical(folder, ec) / profile.directory;
    if (ec) return std::nullopt;
    const fs::path real_avatar = fs::canonical(avatar, ec);
    if (ec || !inside(real_avatar, real_profile_folder) || real_avatar == real_profile_folder) return std::nullopt;
    if (!fs::is_regular_file(real_avatar, ec)) return std::nullopt;
    return avatar.string();
}

std::map<std::string, std::string> avatars_from_local_state(const std::string& path) {
    std::map<std::string, std::string> out;
    const std::optional<std::string> text = read_capped_file(path, max_local_state_bytes);
    if (!text) return out;
    const std::string folder = fs::path(path).parent_path().string();
    for (const LocalStateProfile& profile : parse_local_state(*text)) {
        if (!profile.name) continue;
        if (auto avatar = confined_avatar_path(folder, profile)) out.insert_or_assign(*profile.name, std::move(*avatar));
    }
    return out;
}

std::optional<std::string> avatar_for_profile_directory(const std::string& user_data_dir,
                                                        std::string_view directory) {
    // A relative folder would be resolved against this program's own
    // working folder, not the browser's.
    if (user_data_dir.empty() || user_data_dir.front() != '/') return std::nullopt;
    const std::optional<std::string> text =
        read_capped_file((fs::path(user_data_dir) / "Local State").string(), max_local_state_bytes);
    if (!text) return std::nullopt;
    for (const LocalStateProfile& profile : parse_local_state(*text)) {
        if (profile.directory == directory) return confined_avatar_path(user_data_dir, profile);
    }
    return std::nullopt;
}

AvatarCache::AvatarCache(std::optional<std::string> home) : home_(std::move(home)) {}

std::optional<std::string> AvatarCache::home_from_environment() {
    const char* home = std::getenv("HOME");
    // An empty or relative HOME would read folders relative to this program.
    if (home == nullptr || home[0] != '/') return std::nullopt;
    return std::string(home);
}

void AvatarCache::build() const {
    if (!home_) return;
    for (std::string_view data_folder : browser_data_folders) {
        const fs::path local_state = fs::path(*home_) / "Library/Application Support" / data_folder / "Local State";
        for (auto& [name, path] : avatars_from_local_state(local_state.string())) {
            avatars_.insert_or_assign(name, std::move(path));
        }
    }
}

std::optional<std::string> AvatarCache::avatar_path_for(std::string_view name) const {
    std::call_once(built_, [this] { build(); });
    auto it = avatars_.find(name);
    if (it == avatars_.end()) return std::nullopt;
    return it->second;
}

}  // namespace platform_macos::profile_avatars
