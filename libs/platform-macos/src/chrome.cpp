/*
 * Decides which browser profile a window belongs to by trying four sources in turn: the launch
 * hint, the title, the bridge and the sticky map. The first answer wins, and the sticky map comes
 * last because it holds only what earlier calls found. Answers from the title and the bridge are
 * stored there by window id, which covers later calls where the title no longer names a profile. A
 * title answer also teaches the bridge which reporter goes with which profile, so that the bridge
 * can answer for that reporter's windows later.
 */
#include "platform_macos/chrome.hpp"

#include <algorithm>
#include <utility>

#include "log_text.hpp"
#include "switcher_core/text.hpp"

namespace platform_macos::chrome {

namespace {

using switcher_core::image_ref::ImageRef;
using switcher_core::text::trim_white_space;

constexpr std::string_view ax_id_prefix = "ax:";

// The text inside the parentheses that close the title, or nothing when the
// final ")" has no matching "(".
std::optional<std::string_view> final_parenthesized(std::string_view title) {
    // Walking from the end, each ")" adds one and each "(" takes one away, so nested pairs are
    // stepped over. In "A (b (c))" the depth goes 1, 2, 1, 0 and the result is "b (c)". The title
    // must end with ")", because the length computed below drops the last character unseen.
    int depth = 0;
    for (std::size_t i = title.size(); i-- > 0;) {
        if (title[i] == ')') {
            ++depth;
        } else if (title[i] == '(' && --depth == 0) {
            return title.substr(i + 1, title.size() - i - 2);
        }
    }
    return std::nullopt;
}

// What follows the browser name that ends latest, less its leading dashes.
std::string_view after_latest_suffix(std::string_view title, const std::vector<std::string>& suffixes) {
    // The furthest end of all suffix matches is used, so a browser name that also occurs earlier
    // in the page title does no harm. With the suffix " - Browser", the title "Docs - Browser -
    // Work" gives end = 14 and finally "Work". Without a match, end stays 0 and the whole title
    // would come back, which is why the caller checks for a suffix first.
    std::size_t end = 0;
    for (const std::string& suffix : suffixes) {
        const std::size_t at = title.rfind(suffix);
        if (at != std::string_view::npos) end = std::max(end, at + suffix.size());
    }
    std::string_view rest = trim_white_space(title.substr(end));
    constexpr std::string_view en_dash = "\u2013";
    for (;;) {
        if (rest.starts_with('-')) {
            rest.remove_prefix(1);
        } else if (rest.starts_with(en_dash)) {
            // An en dash takes several bytes in UTF-8, so its full length is removed rather than
            // one character.
            rest.remove_prefix(en_dash.size());
        } else {
            break;
        }
    }
    return trim_white_space(rest);
}

bool is_ax_id(std::string_view id) { return id.starts_with(ax_id_prefix); }

}  // namespace

// A title that ends with ")" is judged by its parentheses alone: if they don't match, the answer
// is nothing, with no second try at the text after the browser name.
std::optional<std::string> profile_name_from_title(std::string_view title, const std::vector<std::string>& suffixes) {
    const std::string_view t = trim_white_space(title);
    const bool browser_title = std::any_of(suffixes.begin(), suffixes.end(),
                                           [&](const std::string& s) { return t.find(s) != std::string_view::npos; });
    if (!browser_title) return std::nullopt;
    std::string_view candidate;
    if (t.ends_with(')')) {
        const std::optional<std::string_view> inner = final_parenthesized(t);
        if (!inner) return std::nullopt;
        candidate = trim_white_space(*inner);
    } else {
        candidate = after_latest_suffix(t, suffixes);
    }
    // The limit counts bytes, so a name in a non-Latin script reaches it with fewer characters.
    if (candidate.empty() || candidate.size() > max_title_profile_bytes) return std::nullopt;
    return std::string(candidate);
}

ChromeProfileClassifier::ChromeProfileClassifier(std::shared_ptr<const profile_avatars::AvatarCache> avatars)
    : title_suffixes_(std::begin(default_title_suffixes), std::end(default_title_suffixes)),
      avatars_(std::move(avatars)) {}

// Having no avatar cache is allowed and just means no picture.
std::optional<ImageRef> ChromeProfileClassifier::avatar(const std::string& name) const {
    if (!avatars_) return std::nullopt;
    if (auto path = avatars_->avatar_path_for(name)) return ImageRef::path(std::move(*path));
    return std::nullopt;
}

void ChromeProfileClassifier::remember(const RawWindow& window, const ProfileInfo& profile) const {
    // Windows with an "ax:" id are never stored, so from_sticky has no entry to find for them.
    if (is_ax_id(window.id)) return;
    // A poisoned map is left alone: the window simply gets no sticky profile.
    if (auto sticky = sticky_profiles_.lock_checked()) (*sticky)->insert_or_assign(window.id, profile);
}

// The directory name fills both text fields of the profile. A missing user data directory or
// avatar costs only the icon, whereas a blank directory name makes the hint useless.
std::optional<ProfileInfo> ChromeProfileClassifier::from_launch_hint(const RawWindow& window) const {
    if (!window.launch_profile_hint) return std::nullopt;
    const auto& hint = *window.launch_profile_hint;
    const std::string directory(trim_white_space(hint.profile_directory));
    if (directory.empty()) return std::nullopt;
    std::optional<ImageRef> icon;
    if (hint.user_data_dir) {
        if (auto path = profile_avatars::avatar_for_profile_directory(*hint.user_data_dir, directory)) {
            icon = ImageRef::path(std::move(*path));
        }
    }
    return ProfileInfo{directory, directory, std::move(icon)};
}

std::optional<ProfileInfo> ChromeProfileClassifier::from_title(const RawWindow& window) const {
    std::optional<std::string> name = profile_name_from_title(window.title, title_suffixes_);
    if (!name) return std::nullopt;
    ProfileInfo profile{*name, *name, resolve_avatars_ ? avatar(*name) : std::nullopt};
    remember(window, profile);
    // Teaching the bridge is a side effect that needs both a bridge and known bounds; the returned
    // profile is the same without it.
    if (bridge_state_ && window.bounds) {
        const auto& b = *window.bounds;
        if (auto reporter = bridge_state_->reporter_for_bounds(b.x, b.y, b.width, b.height)) {
            bridge_state_->learn_profile(*reporter, *name);
        }
    }
    return profile;
}

// Goes from bounds to reporter to learned profile and gives up at the first missing link. It can
// therefore answer only after a profile has been learned for that reporter, as from_title does.
std::optional<ProfileInfo> ChromeProfileClassifier::from_bridge(const RawWindow& window) const {
    if (!bridge_state_ || !window.bounds) return std::nullopt;
    const auto& b = *window.bounds;
    const std::optional<std::string> reporter = bridge_state_->reporter_for_bounds(b.x, b.y, b.width, b.height);
    if (!reporter) return std::nullopt;
    std::optional<std::string> name = bridge_state_->learned_profile(*reporter);
    if (!name) return std::nullopt;
    // The bridge's profiles always carry their avatar.
    ProfileInfo profile{*name, *name, avatar(*name)};
    remember(window, profile);
    return profile;
}

std::optional<ProfileInfo> ChromeProfileClassifier::from_sticky(const RawWindow& window) const {
    std::optional<ProfileInfo> found;
    // The lock lasts only for the lookup, and the profile is copied out so that logging runs
    // without it. A map that can't be locked counts as a miss.
    if (auto sticky = sticky_profiles_.lock_checked()) {
        auto it = (*sticky)->find(window.id);
        if (it != (*sticky)->end()) found = it->second;
    }
    const auto flag = [](bool on) { return on ? "true" : "false"; };
    // The line is written on hits and misses alike. The title result is fixed text, since classify
    // comes here only after from_title found nothing.
    log_text::emit("korvel[chrome-classify]: id=" + log_text::quoted(window.id) +
                   " title=" + log_text::quoted(window.title) + " is_ax_id=" + flag(is_ax_id(window.id)) +
                   " classify_from_title=None sticky_hit=" + flag(found.has_value()) + " -> " +
                   log_text::optional_quoted(found ? std::optional(found->name) : std::nullopt));
    return found;
}

std::optional<ProfileInfo> ChromeProfileClassifier::classify(const RawWindow& window) const {
    if (auto profile = from_launch_hint(window)) return profile;
    if (auto profile = from_title(window)) return profile;
    if (auto profile = from_bridge(window)) return profile;
    return from_sticky(window);
}

}  // namespace platform_macos::chrome
