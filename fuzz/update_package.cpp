// Update packages (gzip tars) unpacked and swapped in: whatever the archive
// holds, afterwards the folder around the installed application holds that
// application's folder and nothing else, and a failure leaves it as it was.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "updates/package.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& root() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "korvel-fuzz-package-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(root(), ignored);
        });
        return fs::path(pattern);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path app = root() / "Korvel";
    fs::remove_all(app);
    fs::create_directories(app);
    std::ofstream(app / "marker") << "installed";

    const std::string_view package(reinterpret_cast<const char*>(data), size);
    const auto error = updates::install_package(package, app, updates::UnpackLimits{1 << 20, 1000});

    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(root())) {
        if (e.path() != app) std::abort();
        ++entries;
    }
    if (entries != 1 || !fs::is_directory(fs::symlink_status(app))) std::abort();
    if (error && (error->empty() || !fs::exists(app / "marker"))) std::abort();
    return 0;
}
