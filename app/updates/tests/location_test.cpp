#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support.hpp"
#include "updates/location.hpp"
#include "updates/package.hpp"

namespace fs = std::filesystem;

namespace updates {
namespace {

using testing::ArchiveEntry;
using testing::make_package;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(InstallLocation, TheFolderAnUpdateReplaces) {
    const struct {
        const char* executable;
        const char* app_dir;
    } cases[] = {
        {"/Applications/Korvel.app/Contents/MacOS/korvel", "/Applications/Korvel.app"},
        {"/Users/me/Apps/Korvel Beta.app/Contents/MacOS/korvel", "/Users/me/Apps/Korvel Beta.app"},
        {"/opt/korvel/korvel", "/opt/korvel"},
        {"/opt/korvel/Contents/MacOS/korvel", "/opt/korvel/Contents/MacOS"},  // no bundle around it
        {"/Korvel.app/Resources/MacOS/korvel", "/Korvel.app/Resources/MacOS"},
    };
    for (const auto& c : cases) {
        const InstallLocation location = location_of_executable(c.executable);
        EXPECT_EQ(location.app_dir, fs::path(c.app_dir)) << c.executable;
        EXPECT_EQ(location.executable, fs::path(c.executable));
    }
}

TEST(InstallLocation, FindsTheRunningProgram) {
    const auto location = locate_running_program();
    ASSERT_TRUE(location.ok()) << location.error();
    EXPECT_EQ(location.value().executable, fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(location.value().executable.filename(), "updates_tests");
    EXPECT_EQ(location.value().app_dir, location.value().executable.parent_path());
}

// Waits for a file that another process writes, with a deadline.
bool wait_for_file(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(InstallLocation, ARestartRunsTheInstalledProgramFoundAtStartUp) {
    TempDir temp;
    write_file(temp.path() / "Korvel/korvel", "#!/bin/sh\nexit 3\n");
    const InstallLocation location = location_of_executable(temp.path() / "Korvel/korvel");
    // The update swaps the folder; the same path now holds the new program,
    // which says it ran by writing its arguments to the file named first.
    // It also notes whether it holds the descriptor named second, and whether
    // it leads a session of its own.
    const std::string script =
        "#!/bin/sh\n"
        "{ printf '%s\\n' \"$@\"\n"
        "  if [ -e /proc/self/fd/$2 ]; then echo inherited; else echo closed; fi\n"
        "  if [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ]; then echo own-session; else echo shared-session; fi\n"
        "} > \"$1.part\" && mv \"$1.part\" \"$1\"\n";
    ASSERT_EQ(install_package(make_package({{"Korvel/korvel", ArchiveEntry::Kind::file, script}}), location.app_dir,
                              UnpackLimits{}),
              std::nullopt);
    const fs::path marker = temp.path() / "ran";
    // A descriptor a library opened without close-on-exec, as a lock file or a
    // listening socket may be.
    const int held = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(held, 3);
    EXPECT_EQ(relaunch(location, {marker.string(), std::to_string(held), "two words"}), std::nullopt);
    ::close(held);
    ASSERT_TRUE(wait_for_file(marker));
    EXPECT_EQ(read_file(marker),
              marker.string() + "\n" + std::to_string(held) + "\ntwo words\nclosed\nown-session\n");
}

TEST(InstallLocation, ARestartThatCannotStartSaysSo) {
    TempDir temp;
    const InstallLocation location = location_of_executable(temp.path() / "gone/korvel");
    const auto error = relaunch(location, {});
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "could not start " + (temp.path() / "gone/korvel").string() + ": No such file or directory");
}

}  // namespace
}  // namespace updates
