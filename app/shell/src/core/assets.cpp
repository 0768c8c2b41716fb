/*
 * Serves the page files embedded in the program: asset_path turns a request into a bundle path,
 * find looks it up, decompress unpacks the Brotli data and mime_type names its content type.
 * Failures come back as null or an empty optional, not as exceptions.
 */
#include "app_lib/assets.hpp"

#include <brotli/decode.h>

namespace assets {

// Returns a pointer into the bundle's own list, or null when no path is equal, case included.
const Asset* Bundle::find(std::string_view path) const {
    for (const auto& file : files_) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

std::optional<std::string> decompress(const Asset& asset) {
    std::string out(asset.size, '\0');
    // On entry the room in the buffer, on return the bytes written. Longer data fails to decode,
    // and shorter data is caught by the comparison below.
    size_t decoded = out.size();
    const auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                                                reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
    return out;
}

std::string_view mime_type(std::string_view path) {
    struct Kind {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Kind kKinds[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},   {".png", "image/png"},      {".json", "application/json"},
        {".woff2", "font/woff2"},    {".ico", "image/x-icon"},
    };
    for (const auto& kind : kKinds) {
        // Compares the end of the path, case-sensitively, so "/a.PNG" gets the general binary
        // type.
        if (path.size() >= kind.extension.size() && path.substr(path.size() - kind.extension.size()) == kind.extension)
            return kind.type;
    }
    return "application/octet-stream";
}

std::optional<std::string> asset_path(std::string_view request_path) {
    const auto cut = request_path.find_first_of("?#");
    // Query and fragment do not select a file: "/app.js?v=2" becomes "/app.js", and "?v=2" alone
    // becomes the index page.
    if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
    if (request_path.empty() || request_path == "/") return std::string("/index.html");
    if (request_path.front() != '/') return std::nullopt;
    // Lookups are exact, so nothing can leave the bundle; refusing dot segments
    // and backslashes keeps one spelling per file.
    size_t start = 1;
    // The bound includes the size itself so that a trailing slash is seen as an empty last
    // segment: "/a/" reaches start 3, equal to its size, and is refused.
    while (start <= request_path.size()) {
        const auto end = std::min(request_path.find('/', start), request_path.size());
        const auto segment = request_path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == ".." ||
            segment.find('\\') != std::string_view::npos)
            return std::nullopt;
        start = end + 1;
    }
    return std::string(request_path);
}

}  // namespace assets
