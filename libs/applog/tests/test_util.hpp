#pragma once
// Temporary folders and child processes for the log tests: the log slot is
// process-wide and filled once, so what opens it runs in a forked child.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

namespace applog::testing {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("korvel-applog-" + std::to_string(rd()) + std::to_string(::getpid()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs body in a child whose standard error goes to stderr_path; returns its exit status.
inline int run_in_child(const std::filesystem::path& stderr_path, const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        FILE* err = std::freopen(stderr_path.c_str(), "w", stderr);
        if (err == nullptr) ::_exit(90);
        body();
        std::fflush(stderr);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace applog::testing
