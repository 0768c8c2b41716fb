#pragma once
// Avatar pictures of browser profiles, found through the "Local State" files
// of the Chromium-family browsers.
//
// Those files, and the user-data folders that other processes were launched
// with, come from outside: a file is read only up to a size cap and parsed
// defensively, and an avatar path must stay inside its profile folder (plain
// names only, no link leading out) and name a regular file, so that no crafted
// file can point the program at another file of the user.

#include <array>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform_macos::profile_avatars {

// Data folders below "Library/Application Support" in the home folder, in
// the order they are read; a later entry replaces an earlier one of the same
// display name.
inline constexpr std::array<std::string_view, 7> browser_data_folders = {
    "Google/Chrome", "Google/Chrome Beta", "Google/Chrome Canary", "Chromium",
    "Microsoft Edge", "BraveSoftware/Brave-Browser", "Vivaldi",
};

// A "Local State" file larger than this is not read.
inline constexpr std::size_t max_local_state_bytes = 16 * 1024 * 1024;

// One member of "profile"."info_cache", as the file gives it.
struct LocalStateProfile {
    std::string directory;                       // the member's key
    std::optional<std::string> name;             // "name", when a string
    std::optional<std::string> picture_file;     // "gaia_picture_file_name", when a string
    bool operator==(const LocalStateProfile&) const = default;
};

// The profiles of a "Local State" text in ascending key order; empty when
// the text is not a JSON object or lacks the object "profile"."info_cache".
// Duplicate members count as in a parsed object: the last one wins. Memory
// stays small whatever the size or nesting of the rest of the file.
std::vector<LocalStateProfile> parse_local_state(std::string_view text);

// The file's bytes when it is a regular file of at most `max_bytes`.
std::optional<std::string> read_capped_file(const std::string& path, std::size_t max_bytes);

// The avatar path of one profile below `folder` (the folder that holds
// "Local State"): folder/directory/picture_file when both are single plain
// names, the file is a regular one, and resolving links keeps it inside
// folder/directory.
std::optional<std::string> confined_avatar_path(const std::string& folder, const LocalStateProfile& profile);

// Display name to avatar path for one "Local State" file; empty on any failure.
std::map<std::string, std::string> avatars_from_local_state(const std::string& path);

// The avatar of the profile kept in `directory` under the user-data folder
// `user_data_dir` (which must be absolute), from that folder's "Local State".
std::optional<std::string> avatar_for_profile_directory(const std::string& user_data_dir,
                                                        std::string_view directory);

// Display name to avatar path over every browser of the home folder, read on
// the first lookup and kept unchanged afterwards; concurrent first users wait
// for that one read. The owner shares one cache between its classifiers.
class AvatarCache {
public:
    // `home`: the home folder; without one the cache stays empty.
    explicit AvatarCache(std::optional<std::string> home);
    // The home folder named by HOME.
    static std::optional<std::string> home_from_environment();

    AvatarCache(const AvatarCache&) = delete;
    AvatarCache& operator=(const AvatarCache&) = delete;

    // The avatar for exactly this display name (case-sensitive).
    std::optional<std::string> avatar_path_for(std::string_view name) const;

private:
    void build() const;

    std::optional<std::string> home_;
    mutable std::once_flag built_;
    mutable std::map<std::string, std::string, std::less<>> avatars_;
};

}  // namespace platform_macos::profile_avatars
