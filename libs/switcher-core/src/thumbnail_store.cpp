/*
 * Looks up cached images by browser id and URL together, and hands back a copy or nullopt.
 */
#include "switcher_core/thumbnail_store.hpp"

#include <functional>

namespace switcher_core::thumbnail_store {

std::size_t ThumbKeyHash::operator()(const ThumbKey& key) const noexcept {
    const std::size_t a = std::hash<std::string>{}(key.browser_id);
    const std::size_t b = std::hash<std::string>{}(key.url);
    // Shifting a into the sum makes the mix depend on order, so swapping the two strings normally
    // changes the hash.
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

std::optional<image_ref::ImageRef> ThumbnailStore::get(std::string_view browser_id, std::string_view url) {
    const image_ref::ImageRef* image = cache_.get(ThumbKey{std::string(browser_id), std::string(url)});
    if (image == nullptr) {
        return std::nullopt;
    }
    return *image;
}

}  // namespace switcher_core::thumbnail_store
