/*
 * Supplies tests with tiny image buffers, the data URIs they must turn into, and a folder that
 * lives as long as its TempDir object. The URI constants are the encoded form of the byte
 * functions, so the two must be changed together.
 */
#pragma once
// Small images and temporary folders for the controller's tests.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "switcher_core/image_ref.hpp"

namespace switcher::testing {

using switcher_core::image_ref::ImageRef;

// The 8-byte PNG signature alone: "iVBORw0KGgo=" in base64.
inline std::vector<std::uint8_t> png_bytes() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }
// "GIF89a": "R0lGODlh" in base64.
inline std::vector<std::uint8_t> gif_bytes() { return {'G', 'I', 'F', '8', '9', 'a'}; }
// No known signature: "YWJj" in base64.
inline std::vector<std::uint8_t> plain_bytes() { return {'a', 'b', 'c'}; }

inline ImageRef png() { return ImageRef::bytes(png_bytes()); }
inline ImageRef gif() { return ImageRef::bytes(gif_bytes()); }

inline constexpr const char* png_uri = "data:image/png;base64,iVBORw0KGgo=";
inline constexpr const char* gif_uri = "data:image/gif;base64,R0lGODlh";

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // The random number separates folders within one process, the process id those of
        // processes running side by side.
        path_ = std::filesystem::temp_directory_path() /
                ("korvel-switcher-" + std::to_string(rd()) + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports a failure without throwing, which a destructor must not
        // do.
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the content can be read back
    // as soon as this returns. An existing file is replaced.
    std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened adds nothing, so the result is an empty string, the same as for
    // an empty file.
    out << in.rdbuf();
    return out.str();
}

}  // namespace switcher::testing
