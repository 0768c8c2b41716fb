#pragma once
// Which browser profile a window of a Chromium-family browser belongs to.
// The window list does not say; four sources do, tried in this order: the
// profile folder the browser process was launched with, the profile name the
// browser shows in the window title, the profile learned for the companion
// extension's reporter whose window has the same bounds, and what was found
// for the same window before.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform_macos/extension_bridge.hpp"
#include "platform_macos/profile_avatars.hpp"
#include "platform_macos/sync.hpp"
#include "switcher_core/raw.hpp"

namespace platform_macos::chrome {

using switcher_core::raw::ProfileClassifier;
using switcher_core::raw::ProfileInfo;
using switcher_core::raw::RawWindow;

// Browser names that mark a title as a browser window's, in the order the
// classifier holds them.
inline constexpr std::string_view default_title_suffixes[] = {
    "Google Chrome", "Chromium", "Brave", "Microsoft Edge", "Vivaldi", "Opera",
};
// A profile name from a title has 1 to this many bytes.
inline constexpr std::size_t max_title_profile_bytes = 60;

// The profile name a title shows: the text in the final balanced
// parentheses when the title ends with ")", else what follows the browser
// name that ends latest, less its leading dashes. Nothing when no suffix
// occurs in the title or the candidate is empty or too long.
std::optional<std::string> profile_name_from_title(std::string_view title, const std::vector<std::string>& suffixes);

class ChromeProfileClassifier final : public ProfileClassifier {
public:
    // The six browser names, an empty sticky map, no bridge state, avatars
    // resolved through `avatars` (none without a cache).
    explicit ChromeProfileClassifier(std::shared_ptr<const profile_avatars::AvatarCache> avatars);

    // Set by the owner before the first classify.
    void set_bridge_state(std::shared_ptr<extension_bridge::SharedState> state) { bridge_state_ = std::move(state); }
    // When off, a profile found from the title carries no icon.
    void set_resolve_avatars(bool on) { resolve_avatars_ = on; }

    const std::vector<std::string>& title_suffixes() const { return title_suffixes_; }

    // Safe to call from several threads at once.
    std::optional<ProfileInfo> classify(const RawWindow& window) const override;

private:
    std::optional<ProfileInfo> from_launch_hint(const RawWindow& window) const;
    std::optional<ProfileInfo> from_title(const RawWindow& window) const;
    std::optional<ProfileInfo> from_bridge(const RawWindow& window) const;
    std::optional<ProfileInfo> from_sticky(const RawWindow& window) const;
    void remember(const RawWindow& window, const ProfileInfo& profile) const;
    std::optional<switcher_core::raw::ImageRef> avatar(const std::string& name) const;

    std::vector<std::string> title_suffixes_;
    // The last profile found for each window id from its title or the
    // bridge; only grows.
    mutable sync::Mutex<std::map<std::string, ProfileInfo, std::less<>>> sticky_profiles_{"chrome sticky profiles"};
    std::shared_ptr<extension_bridge::SharedState> bridge_state_;
    std::shared_ptr<const profile_avatars::AvatarCache> avatars_;
    bool resolve_avatars_ = true;
};

}  // namespace platform_macos::chrome
