#pragma once
// Installing an update package: a gzip tar holding the application folder. It is
// unpacked into a staging folder beside the installed one, then swapped in by
// renames; nothing outside the staging folder is written while unpacking.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "updates/outcome.hpp"

namespace updates {

struct UnpackLimits {
    uint64_t max_bytes = 2ull << 30;  // unpacked content of all files
    uint64_t max_entries = 200'000;
};

// Replaces app_dir with the folder the package holds. The package must hold one
// top-level folder of regular files, folders and symbolic links. On failure the
// installed folder is as it was and the staging folder is gone.
MaybeError install_package(std::string_view package, const std::filesystem::path& app_dir, const UnpackLimits& limits);

}  // namespace updates
