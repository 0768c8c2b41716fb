/*
 * Builds a preview tile for every window the window server describes among the given ids,
 * returning an empty list when there is no connection.
 */
#include "platform_macos/enumerate_previews.hpp"

#include <utility>

#include "macos_sys/objc.hpp"
#include "platform_macos/cgs_spaces.hpp"
#include "platform_macos/image.hpp"

namespace platform_macos::enumerate {

std::vector<SpacePreviewTile> space_preview_tiles(const std::vector<std::uint32_t>& window_ids) {
    std::vector<SpacePreviewTile> tiles;
    const auto cid = cgs::main_connection_id();
    if (!cid) return tiles;
    sys::AutoreleasePool pool;
    for (const auto& w : cgs::query_windows(*cid, window_ids)) {
        SpacePreviewTile tile;
        // A failed capture leaves the image unset but keeps the tile, so its bounds and id still
        // reach the caller.
        if (auto preview = image::capture_window_preview(w.window_id)) tile.image = std::move(preview->png);
        tile.bounds = w.bounds;
        tile.window_id = w.window_id;
        tiles.push_back(std::move(tile));
    }
    return tiles;
}

}  // namespace platform_macos::enumerate
