#pragma once
// The pictures of a Space miniature.

#include <cstdint>
#include <vector>

#include "switcher_core/image_ref.hpp"
#include "switcher_core/raw.hpp"

namespace platform_macos::enumerate {

// One window of a Space miniature.
struct SpacePreviewTile {
    switcher_core::image_ref::ImageRef image;  // the full-size preview; None when the capture failed
    switcher_core::raw::Rect bounds;           // screen points, as the window server reports them
    std::uint32_t window_id = 0;
};

// A tile for every window the window-server query returns, in its order;
// empty without the window-server connection.
std::vector<SpacePreviewTile> space_preview_tiles(const std::vector<std::uint32_t>& window_ids);

}  // namespace platform_macos::enumerate
