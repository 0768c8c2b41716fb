/*
 * Creates a uniquely named folder under the system's temporary directory, removes it with its
 * contents when the owning object dies, and reads whole files back as bytes.
 */
#pragma once
// Temporary folders and file reading for the shell's tests.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace shell_test {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("korvel-shell-" + std::to_string(rd()) + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // Restores owner access on the top folder only, since a test that made it read-only would
        // block the removal; errors land in ec, so the destructor doesn't throw.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    // A file that can't be opened yields an empty string, just like an empty file.
    out << in.rdbuf();
    return out.str();
}

}  // namespace shell_test
