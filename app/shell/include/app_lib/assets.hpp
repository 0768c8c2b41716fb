#pragma once
// The page's files as the executable carries them: each Brotli-compressed,
// looked up by its path ("/index.html", "/assets/...").

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

struct Asset {
    std::string_view path;
    std::span<const uint8_t> compressed;
    uint64_t size = 0;  // uncompressed
};

class Bundle {
public:
    Bundle() = default;
    explicit Bundle(std::vector<Asset> files) : files_(std::move(files)) {}

    const std::vector<Asset>& files() const { return files_; }
    const Asset* find(std::string_view path) const;

private:
    std::vector<Asset> files_;
};

// The page built into this executable.
const Bundle& embedded();

// The file's bytes, or none when it does not decompress to its recorded size.
std::optional<std::string> decompress(const Asset& asset);

// The Content-Type a file is served with, from its extension.
std::string_view mime_type(std::string_view path);

// The asset path a request path names: "" and "/" are the entry file; a query
// or fragment is not part of it; none for anything that could leave the bundle.
std::optional<std::string> asset_path(std::string_view request_path);

}  // namespace assets
