#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace switcher_core::image_ref {

// An image: nothing, a file on disk, or encoded bytes. Payloads are
// immutable and shared between copies, so copying never allocates.
class ImageRef {
public:
    enum class Kind { None, Path, Bytes };
    using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

    ImageRef() = default;  // None

    static ImageRef none() { return ImageRef(); }
    static ImageRef path(std::string path);
    static ImageRef bytes(Buffer buffer);
    static ImageRef bytes(std::vector<std::uint8_t> data);

    Kind kind() const;
    bool is_none() const { return kind() == Kind::None; }
    // Null unless the image is of that kind.
    const std::string* as_path() const;
    const Buffer* as_bytes() const;

    // Paths compare component by component ("/a//b/" equals "/a/b", "a/./b"
    // equals "a/b", ".." is kept); buffers by identity, then by content.
    friend bool operator==(const ImageRef& a, const ImageRef& b);

    // "None", "Path(\"/a/b\")" or "Bytes([1, 2, 3])", for log lines.
    std::string to_string() const;

private:
    std::variant<std::monostate, std::shared_ptr<const std::string>, Buffer> value_;
};

}  // namespace switcher_core::image_ref
