#pragma once
// What the pages receive: the snapshot of a switch session, the debug records,
// the per-session icon memory and the conversion of images to data URIs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "switcher_core/image_ref.hpp"
#include "switcher_core/raw.hpp"
#include "switcher_core/state.hpp"

namespace platform_macos::enumerate {
struct SpacePreviewTile;
}

namespace switcher::dto {

using switcher_core::image_ref::ImageRef;

// A data URI, immutable and shared between copies: previews and icons are
// copied out of the session's caches on every key press, and a copy must not
// copy megabytes of base64.
class DataUri {
public:
    DataUri() : text_(empty()) {}
    explicit DataUri(std::string text);

    const std::string& str() const { return *text_; }
    std::size_t size() const { return text_->size(); }
    // Whether the text goes into a JSON string as it stands: plain ASCII
    // without quotes, backslashes or control characters, as base64 is.
    // Known once, so a snapshot copies megabytes of icons without a scan.
    bool json_plain() const { return json_plain_; }

    friend bool operator==(const DataUri& a, const DataUri& b) { return a.text_ == b.text_ || *a.text_ == *b.text_; }

private:
    static const std::shared_ptr<const std::string>& empty();
    std::shared_ptr<const std::string> text_;
    bool json_plain_ = true;
};

// ---- The snapshot of a session.

struct EntryDto {
    std::uint64_t indent = 0;
    std::string id;
    std::string label;
    std::optional<DataUri> icon;
    bool is_group = false;
    bool minimized = false;
    std::optional<DataUri> app_icon;
    bool is_minimized_group = false;
    bool is_other_group = false;
    bool is_pinned = false;
    bool is_mode_group = false;
    bool is_space = false;
    bool is_space_group = false;
    bool space_cluster_start = false;

    friend bool operator==(const EntryDto&, const EntryDto&) = default;
};

struct RowDto {
    std::vector<EntryDto> entries;
    std::uint64_t selected_index = 0;

    friend bool operator==(const RowDto&, const RowDto&) = default;
};

// One captured window preview; previews are PNG images.
struct PreviewDto {
    DataUri data_uri;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const PreviewDto&, const PreviewDto&) = default;
};

// One window of a whole-Space preview.
struct SpaceTileDto {
    std::uint32_t window_id = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::optional<DataUri> data_uri;

    friend bool operator==(const SpaceTileDto&, const SpaceTileDto&) = default;
};

// What the preview panel shows; the variants in the order of their "status".
struct PreviewState {
    struct Disabled {
        friend bool operator==(const Disabled&, const Disabled&) = default;
    };
    struct NeedsScreenRecordingPermission {
        friend bool operator==(const NeedsScreenRecordingPermission&, const NeedsScreenRecordingPermission&) = default;
    };
    struct Unavailable {
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };
    struct Ready {
        PreviewDto preview;
        friend bool operator==(const Ready&, const Ready&) = default;
    };
    struct SpaceReady {
        std::vector<SpaceTileDto> tiles;
        friend bool operator==(const SpaceReady&, const SpaceReady&) = default;
    };

    std::variant<Disabled, NeedsScreenRecordingPermission, Unavailable, Ready, SpaceReady> value;

    static PreviewState disabled() { return {Disabled{}}; }
    static PreviewState needs_screen_recording_permission() { return {NeedsScreenRecordingPermission{}}; }
    static PreviewState unavailable() { return {Unavailable{}}; }
    static PreviewState ready(PreviewDto preview) { return {Ready{std::move(preview)}}; }
    static PreviewState space_ready(std::vector<SpaceTileDto> tiles) { return {SpaceReady{std::move(tiles)}}; }

    // "disabled", "needsScreenRecordingPermission", "unavailable", "ready" or "spaceReady".
    std::string_view status() const;

    friend bool operator==(const PreviewState&, const PreviewState&) = default;
};

// The event that carries each snapshot to the pages.
inline constexpr std::string_view state_event = "switcher://state";

// One snapshot of a session: the payload of "switcher://state".
struct SwitcherStateDto {
    std::vector<RowDto> rows;
    std::uint64_t depth = 0;
    bool visible = false;
    PreviewState preview;
    std::optional<std::string> search_query;
    bool search_list = false;

    friend bool operator==(const SwitcherStateDto&, const SwitcherStateDto&) = default;
};

// The snapshot sent when a session closes; also the page's starting state.
SwitcherStateDto closed_snapshot();

// ---- Icons.

// Per-session memory that lets each icon travel once per session: later
// snapshots carry null and the page keeps what it received first.
class IconCache {
public:
    IconCache() = default;

    // Stores the conversion of `image` under `key` (an absent result too) and
    // forgets that the key was sent, so the next snapshot carries it once.
    void set_resolved(std::string_view key, const ImageRef& image);

    // Forgets which icons and badges were sent, keeping their conversions:
    // the next snapshot carries every icon again.
    void forget_sent();

    // Forgets everything known per entry, as a new session starts, keeping
    // the conversions of buffers still alive: a buffer never changes, so its
    // data URI does not either, and the icons of a desktop that did not
    // change are not encoded again at each opening.
    void start_session();

private:
    friend class SnapshotBuilder;

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    template <class V>
    using Map = std::unordered_map<std::string, V, Hash, std::equal_to<>>;

    // Which shared bytes an image is, or none when it is not in-memory bytes.
    // Held weakly: a freed buffer's address may be reused by a new image, its
    // ownership never is.
    struct ImageIdentity {
        std::weak_ptr<const void> bytes;

        explicit ImageIdentity(const ImageRef& image);
        bool same(const ImageIdentity& other) const {
            return !bytes.owner_before(other.bytes) && !other.bytes.owner_before(bytes);
        }
    };
    // A tab leaf's icon and its badge: a favicon that arrives after the
    // thumbnail changes only the badge, and must still travel again.
    struct TabIdentity {
        ImageIdentity icon;
        ImageIdentity app_icon;

        bool same(const TabIdentity& other) const { return icon.same(other.icon) && app_icon.same(other.app_icon); }
    };

    // What the session knows of one entry's icon and of its badge, under the
    // entry's id: one look-up per entry and snapshot.
    struct KeyState {
        // The conversion already made, an absent result included; unset
        // while nothing is stored for the key.
        std::optional<std::optional<DataUri>> resolved;
        // Given in a snapshot of this session.
        bool sent = false;
        // The same for the badge.
        std::optional<std::optional<DataUri>> badge_resolved;
        bool badge_sent = false;
        // Tab entries: the images the key was last seen with.
        std::optional<TabIdentity> tab_images;
        // Looked up since the session started: a new session keeps the
        // key's place in the map (emptied) rather than allocate it again.
        bool used = true;
    };

    KeyState& key_state(std::string_view key);

    // The conversion of `image`, made once per in-memory buffer: an
    // application's icon is the badge of each of its windows.
    std::optional<DataUri> convert(const ImageRef& image);

    struct Converted {
        std::weak_ptr<const void> bytes;
        std::optional<DataUri> uri;
    };

    Map<KeyState> keys_;
    std::unordered_map<const void*, Converted> converted_;
    std::size_t prune_at_ = 64;
    // Files read for the snapshot being built, by path: each window of a
    // browser profile has the profile's avatar file as its badge. Emptied
    // when the snapshot is done, so the next one reads the files again.
    std::optional<Map<std::optional<DataUri>>> snapshot_files_;
};

// The snapshot of an open session and the window ids whose icon is missing
// (in the order met; an id can repeat), for the icon fetcher.
struct StateDtoResult {
    SwitcherStateDto dto;
    std::vector<std::string> missing_icons;
};

// Builds the snapshot of an open session, updating the session's icon cache.
StateDtoResult state_to_dto(const switcher_core::state::SwitcherState& state, IconCache& icons,
                            PreviewState preview);

// The payload of that snapshot, byte for byte, appended to `out` straight
// from the session with the same effect on the icon cache: no record is
// built, no text copied. Returns the missing icons as state_to_dto does.
std::vector<std::string> append_state_json(std::string& out, const switcher_core::state::SwitcherState& state,
                                           IconCache& icons, const PreviewState& preview);

// The window ids whose icon is missing, as state_to_dto lists them, with
// the same conversions stored; the record of what was sent is left as it was
// found, since only a snapshot that goes out counts as sent.
std::vector<std::string> missing_icons(const switcher_core::state::SwitcherState& state, IconCache& icons);

// "data:<mime>;base64,<bytes>": in-memory bytes typed by their content
// (PNG when unknown); a file typed by its extension, read only when it is a
// regular file of at most max_icon_file_bytes. None for no image or a failed read.
std::optional<DataUri> icon_to_data_uri(const ImageRef& image);

inline constexpr std::uint64_t max_icon_file_bytes = 8 * 1024 * 1024;

// The MIME type of an icon file, from its name's extension only.
std::string_view file_icon_mime(std::string_view path);

std::vector<SpaceTileDto> space_tiles_to_dto(const std::vector<platform_macos::enumerate::SpacePreviewTile>& tiles);

// ---- The debug records answered to "debug_snapshot".

struct DebugWindowDto {
    std::string id;
    std::string title;
    bool minimized = false;
    bool has_bounds = false;
    std::optional<std::string> resolved_profile;

    friend bool operator==(const DebugWindowDto&, const DebugWindowDto&) = default;
};

struct DebugAppDto {
    std::string id;
    std::string display_name;
    std::optional<DataUri> app_icon;
    std::vector<DebugWindowDto> windows;

    friend bool operator==(const DebugAppDto&, const DebugAppDto&) = default;
};

struct DebugSpaceDto {
    std::string id;    // the Space id in decimal
    std::string kind;  // "User", "Fullscreen", "System" or "Unknown(<raw>)"
    std::vector<DebugAppDto> apps;

    friend bool operator==(const DebugSpaceDto&, const DebugSpaceDto&) = default;
};

struct DebugSnapshotDto {
    std::uint64_t generated_at_unix_ms = 0;
    std::vector<DebugAppDto> windows_mode_apps;
    std::vector<DebugSpaceDto> spaces;
    switcher_core::raw::GroupingConfig grouping_config;

    friend bool operator==(const DebugSnapshotDto&, const DebugSnapshotDto&) = default;
};

// One application with its windows and the profile each window resolves to
// under the application's classifier, when it has one.
DebugAppDto raw_app_to_debug_dto(const switcher_core::raw::RawApp& app,
                                 const switcher_core::raw::ProfileClassifiers& classifiers);

// Whole milliseconds since the Unix epoch; 0 before it.
std::uint64_t unix_millis(std::chrono::system_clock::time_point now);

// ---- JSON forms. Texts that are not UTF-8 are repaired to U+FFFD, so
// writing never throws.

// The compact event payload, keys in their fixed order, null never omitted.
std::string to_json_text(const SwitcherStateDto& dto);
// The same, appended to `out`.
void append_json(std::string& out, const SwitcherStateDto& dto);

void to_json(nlohmann::ordered_json& out, const DebugWindowDto& dto);
void to_json(nlohmann::ordered_json& out, const DebugAppDto& dto);
void to_json(nlohmann::ordered_json& out, const DebugSpaceDto& dto);
void to_json(nlohmann::ordered_json& out, const DebugSnapshotDto& dto);
// The compact answer of "debug_snapshot".
std::string to_json_text(const DebugSnapshotDto& dto);

}  // namespace switcher::dto
