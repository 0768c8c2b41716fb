// Images to data URIs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base64.hpp"
#include "platform_macos/enumerate_previews.hpp"
#include "platform_macos/image.hpp"
#include "switcher/dto.hpp"
#include "switcher_core/image_type.hpp"

namespace switcher::dto {

namespace {

// Turns application icons and the preview tiles of Spaces into base64 data URIs. An image held in
// memory has its MIME type sniffed from its bytes, while one named by a path is read from disk and
// typed by its extension alone. An image of neither kind, or a file that can't be read whole
// within the size cap, gives no URI. The disk read happens on the calling thread.
std::string_view ascii_lower_into(std::string_view s, char* buf, std::size_t cap) {
    // Text longer than the buffer gives an empty view, which matches no extension below. Otherwise
    // the view points into buf, so buf must outlive it.
    if (s.size() > cap) return {};
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        buf[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return {buf, s.size()};
}

DataUri make_data_uri(std::string_view mime, const std::uint8_t* data, std::size_t size) {
    std::string out;
    // "data:" takes 5 bytes and ";base64," takes 8, so image/png needs 5 + 9 + 8 = 22 bytes before
    // the payload.
    out.reserve(5 + mime.size() + 8 + base64::encoded_size(size));
    out.append("data:").append(mime).append(";base64,");
    base64::append(out, data, size);
    return DataUri(std::move(out));
}

// The whole file, when it is a regular file of at most the cap. Opened
// without blocking, so a FIFO or a device at that path cannot stall the
// caller before it is turned down.
std::optional<std::string> read_icon_file(const std::string& path) {
    // c_str() would end at an embedded NUL and open a shorter path than the one given.
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<std::uint64_t>(st.st_size) <= max_icon_file_bytes) {
        // The size is a hint only: the file may change while it is read.
        std::string data(static_cast<std::size_t>(st.st_size) + 1, '\0');
        // Counts the bytes really read. The buffer starts one byte larger than the reported size,
        // so an unchanged file reaches its end without a resize.
        std::size_t got = 0;
        bool failed = false;
        while (true) {
            if (got == data.size()) {
                // A full buffer of more than the cap proves the file is too large; it is refused,
                // not cut short.
                if (data.size() > max_icon_file_bytes) {
                    failed = true;
                    break;
                }
                // Growth stops at the cap plus one, the extra byte that tells a file of exactly
                // the cap from a larger one.
                data.resize(std::min<std::size_t>(data.size() * 2, max_icon_file_bytes + 1));
            }
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            // A signal interrupted the read before it delivered anything, so it is tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (!failed) {
            data.resize(got);
            out = std::move(data);
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

std::string_view file_icon_mime(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".icns" counts as PNG, "a.icns" as
    // ICNS.
    if (dot == std::string_view::npos || dot == 0) return "image/png";
    char buf[8];
    const std::string_view ext = ascii_lower_into(name.substr(dot + 1), buf, sizeof buf);
    if (ext == "jpeg" || ext == "jpg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    if (ext == "tiff" || ext == "tif") return "image/tiff";
    if (ext == "icns") return "image/icns";
    if (ext == "gif") return "image/gif";
    return "image/png";
}

std::optional<DataUri> icon_to_data_uri(const ImageRef& image) {
    if (const ImageRef::Buffer* bytes = image.as_bytes()) {
        const std::vector<std::uint8_t>& data = **bytes;
        const auto mime = switcher_core::image_type::sniff_image_mime(std::span(data)).value_or("image/png");
        return make_data_uri(mime, data.data(), data.size());
    }
    if (const std::string* path = image.as_path()) {
        const std::optional<std::string> data = read_icon_file(*path);
        if (!data) return std::nullopt;
        return make_data_uri(file_icon_mime(*path), reinterpret_cast<const std::uint8_t*>(data->data()),
                             data->size());
    }
    return std::nullopt;
}

std::vector<SpaceTileDto> space_tiles_to_dto(const std::vector<platform_macos::enumerate::SpacePreviewTile>& tiles) {
    std::vector<SpaceTileDto> out;
    out.reserve(tiles.size());
    for (const auto& tile : tiles) {
        // A tile whose image gives no URI is still listed, so its window id and bounds are kept.
        out.push_back(SpaceTileDto{tile.window_id, tile.bounds.x, tile.bounds.y, tile.bounds.width,
                                   tile.bounds.height, icon_to_data_uri(tile.image)});
    }
    return out;
}

}  // namespace switcher::dto
