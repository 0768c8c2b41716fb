#pragma once
// Application icons: the application's own, the Dock tile for one without a
// bundle, and the cache they are kept in.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "macos_sys/appkit.hpp"
#include "platform_macos/sync.hpp"
#include "switcher_core/image_ref.hpp"

namespace platform_macos::enumerate {

using switcher_core::image_ref::ImageRef;

inline constexpr std::uint32_t kIconSide = 160;

struct FetchedIcon {
    ImageRef icon;
    // False for a generic placeholder (an application without a bundle whose
    // Dock tile could not be captured): it is fetched again next time.
    bool cacheable = false;
};
// The application's icon scaled to 160 pixels as PNG, with the Dock tile as
// the fallback for applications without a bundle.
FetchedIcon fetch_icon(sys::NSRunningApplicationRef app, const std::string& display_name);

// Application id -> icon, filled by the enumeration and the Spaces listing,
// never emptied; under the lock "icon cache".
using IconCache = sync::Mutex<std::map<std::string, ImageRef, std::less<>>>;

// The icon of one application through the cache: a miss is fetched (Dock
// search included) with the lock held, and stored only when cacheable. With
// `log_misses` (the enumeration) misses and placeholders are logged.
ImageRef cached_icon(IconCache& cache, sys::NSRunningApplicationRef app, const std::string& id,
                     const std::string& display_name, bool log_misses);

}  // namespace platform_macos::enumerate
