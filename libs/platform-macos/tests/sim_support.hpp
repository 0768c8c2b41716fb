#pragma once

// Helpers for tests over the stand-in Mac: a remote-token scan standing in
// for the enumeration's, stderr capture, and running a case in a child
// process (private functions are resolved once per process).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "macos_sim/control.hpp"
#include "macos_sys/macos_sys.hpp"
#include "platform_macos/enumerate_spaces.hpp"
#include "token_scan.hpp"

namespace platform_macos::test {

inline enumerate::SpaceListingSources scan_sources() {
    enumerate::SpaceListingSources s;
    s.window_elements = [](pid_t pid, const std::set<std::uint32_t>& wids) { return token_scan(pid, wids); };
    return s;
}

// Lines written to standard error by `fn`.
inline std::vector<std::string> stderr_lines(const std::function<void()>& fn) {
    testing::internal::CaptureStderr();
    fn();
    const std::string text = testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Private functions are resolved once per process and some logs are written
// once per process. A case that depends on either runs alone in a fresh copy
// of the test program; this returns true in that copy (go on) and false in
// the caller, after taking the copy's result.
inline bool in_fresh_process() {
    if (std::getenv("KORVEL_FRESH_PROCESS")) return true;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("KORVEL_FRESH_PROCESS", "1", 1);
        char self[] = "/proc/self/exe";
        char* argv[] = {self, filter.data(), nullptr};
        ::execv(self, argv);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case failed in a fresh process";
    return false;
}

// Runs `body` in a forked child (fresh private-function slots after the
// fork only when the child is the first to resolve them) and expects it to
// return true. Failures inside the child are reported through its stderr.
inline void in_child(const std::function<bool()>& body) {
    const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
    const int parts_before = result->total_part_count();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = body();
        for (int i = parts_before; i < result->total_part_count(); ++i) ok = ok && !result->GetTestPartResult(i).failed();
        std::fflush(nullptr);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child case failed, status " << status;
}

}  // namespace platform_macos::test
