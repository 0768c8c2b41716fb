/*
 * Installs small archives over a fake application folder and compares the disk before and after.
 * Packages are built in memory by make_package, handed to install_package with the folder to
 * replace and the limits to keep, and the outcome is read back through list_tree and read_file. A
 * success must leave the packaged folder in place of the old one; a refusal must return an error
 * and leave the old tree exactly as it was. Hostile paths, damaged archives, size limits and a
 * missing target each have their own test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support.hpp"
#include "updates/package.hpp"

namespace fs = std::filesystem;

namespace updates {
namespace {

using testing::ArchiveEntry;
using testing::list_tree;
using testing::make_package;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Kind = ArchiveEntry::Kind;

// An installed application folder inside a root folder of the test's own.
class Install : public ::testing::Test {
protected:
    // Info.plist is absent from the package of the first test, so its disappearance tells a
    // replaced folder from a merged one.
    void SetUp() override {
        write_file(app() / "Contents/MacOS/korvel", "old program");
        write_file(app() / "Contents/Info.plist", "old info");
    }
    // A level above Applications, so that listing it also shows files that land beside the
    // application or one folder further up.
    fs::path root() const { return temp_.path() / "root"; }
    fs::path app() const { return root() / "Applications/Korvel.app"; }
    // Paths are relative to root() and stand in the order list_tree gives them, since the vectors
    // are compared element by element. Keep it in step with SetUp.
    std::vector<std::string> old_tree() const {
        return {"Applications", "Applications/Korvel.app", "Applications/Korvel.app/Contents",
                "Applications/Korvel.app/Contents/Info.plist", "Applications/Korvel.app/Contents/MacOS",
                "Applications/Korvel.app/Contents/MacOS/korvel"};
    }
    // GoogleTest builds a new fixture for each test, so no test sees a folder that another one
    // changed.
    TempDir temp_;
};

TEST_F(Install, ReplacesTheInstalledFolderWithThePackagedOne) {
    // Contents/Resources has no folder entry of its own, so unpacking has to create it for the
    // icon. The symlink shows that links as such are accepted.
    const std::string package = make_package({
        {"Korvel.app/", Kind::folder, ""},
        {"Korvel.app/Contents/", Kind::folder, ""},
        {"Korvel.app/Contents/MacOS/", Kind::folder, ""},
        {"Korvel.app/Contents/MacOS/korvel", Kind::file, "new program"},
        {"Korvel.app/Contents/Resources/icon.png", Kind::file, std::string(100'000, 'p')},
        {"Korvel.app/Contents/Current", Kind::symlink, "MacOS"},
    });
    EXPECT_EQ(install_package(package, app(), UnpackLimits{}), std::nullopt);
    EXPECT_EQ(read_file(app() / "Contents/MacOS/korvel"), "new program");
    EXPECT_FALSE(fs::exists(app() / "Contents/Info.plist")) << "the old folder is gone whole";
    EXPECT_EQ(read_file(app() / "Contents/Resources/icon.png").size(), 100'000u);
    EXPECT_EQ(fs::read_symlink(app() / "Contents/Current"), "MacOS");
    struct stat st {};
    // Asserted, since st holds nothing useful if the call fails. The mask below drops the file
    // type bits and keeps the permissions.
    ASSERT_EQ(::stat((app() / "Contents/MacOS/korvel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "the program stays executable";
    // Neither the staging folder nor the old copy is left beside it.
    EXPECT_EQ(list_tree(root() / "Applications"),
              (std::vector<std::string>{"Korvel.app", "Korvel.app/Contents", "Korvel.app/Contents/Current",
                                        "Korvel.app/Contents/MacOS", "Korvel.app/Contents/MacOS/korvel",
                                        "Korvel.app/Contents/Resources", "Korvel.app/Contents/Resources/icon.png"}));
}

TEST_F(Install, TakesThePackagedFolderWhateverItsNameAndLeadingDots) {
    // The file ends up at app()/program: the packaged folder's own name is dropped in favour of
    // the installed one, and the leading "./" does not count as a top-level entry.
    const std::string package = make_package({{"./Korvel 2.app/program", Kind::file, "v2"}});
    EXPECT_EQ(install_package(package, app(), UnpackLimits{}), std::nullopt);
    EXPECT_EQ(read_file(app() / "program"), "v2");
}

TEST_F(Install, RefusesPackagesThatWouldWriteElsewhere) {
    // Lies under root(), so a file written there would show up in the tree comparison below. It
    // also serves as the target of the hard link.
    const std::string outside = (root() / "outside").string();
    // Just the start of each message is given, because some go on with a temporary path or a
    // reason from the system. In the two link cases the symlink entry itself is not what fails:
    // the error names the file that would be written through it. A lone "./" entry counts as an
    // empty package.
    const struct {
        const char* what;
        std::vector<ArchiveEntry> entries;
        const char* error_start;
    } cases[] = {
        {"a parent reference", {{"Korvel.app/x", Kind::file, "x"}, {"../outside", Kind::file, "evil"}},
         "the package holds a path that leaves its folder: ../outside"},
        {"a parent reference inside", {{"Korvel.app/../../../outside", Kind::file, "evil"}},
         "the package holds a path that leaves its folder: "},
        {"an absolute path", {{"Korvel.app/x", Kind::file, "x"}, {outside, Kind::file, "evil"}},
         "the package holds an absolute path: /"},
        {"a write through a link", {{"Korvel.app/", Kind::folder, ""}, {"Korvel.app/link", Kind::symlink, "../.."},
                                    {"Korvel.app/link/outside", Kind::file, "evil"}},
         "could not unpack Korvel.app/link/outside: "},
        {"a write through an absolute link", {{"Korvel.app/", Kind::folder, ""},
                                              {"Korvel.app/link", Kind::symlink, root().string()},
                                              {"Korvel.app/link/outside", Kind::file, "evil"}},
         "could not unpack Korvel.app/link/outside: "},
        {"a hard link", {{"Korvel.app/", Kind::folder, ""}, {"Korvel.app/h", Kind::hardlink, outside}},
         "the package holds a hard link: Korvel.app/h"},
        {"a special file", {{"Korvel.app/", Kind::folder, ""}, {"Korvel.app/pipe", Kind::fifo, ""}},
         "the package holds a special file: Korvel.app/pipe"},
        {"two top-level entries", {{"Korvel.app/a", Kind::file, "a"}, {"Other.app/b", Kind::file, "b"}},
         "the package holds more than one top-level entry: Korvel.app, Other.app"},
        {"a file at the top", {{"Korvel.app", Kind::file, "not a folder"}},
         "the package's top-level entry is not a folder: Korvel.app"},
        {"a link at the top", {{"Korvel.app", Kind::symlink, "/"}},
         "the package's top-level entry is not a folder: Korvel.app"},
        {"nothing in it", {}, "the package is empty"},
        {"only its root", {{"./", Kind::folder, ""}}, "the package is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one installed folder, so a refusal that changed it would also spoil the
        // ones after it.
        const auto error = install_package(make_package(c.entries), app(), UnpackLimits{});
        ASSERT_TRUE(error);
        // rfind with position 0 can match at the very start and nowhere else, which makes this a
        // prefix test.
        EXPECT_EQ(error->rfind(c.error_start, 0), 0u) << *error;
        // Nothing outside the staging folder was written, and it is gone again.
        EXPECT_EQ(list_tree(root()), old_tree());
        EXPECT_EQ(read_file(app() / "Contents/MacOS/korvel"), "old program");
    }
}

TEST_F(Install, RefusesWhatIsNotAGzipTar) {
    const std::string tar_gz = make_package({{"Korvel.app/x", Kind::file, "x"}});
    // No message is pinned here, since the kinds of damage may be noticed at different stages;
    // what counts is that an error comes back and the tree is unchanged.
    const struct {
        const char* what;
        std::string package;
    } cases[] = {
        {"empty", ""},
        {"text", "this is no archive"},
        {"cut short", tar_gz.substr(0, tar_gz.size() / 2)},
        {"one byte flipped in the middle", [&] {
             // One bit changes and the length stays the same, so the damage can be found from the
             // content alone and not from a size.
             std::string p = tar_gz;
             p[p.size() / 2] = static_cast<char>(p[p.size() / 2] ^ 0x40);
             return p;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(install_package(c.package, app(), UnpackLimits{}));
        EXPECT_EQ(list_tree(root()), old_tree());
    }
}

TEST_F(Install, KeepsWithinItsLimits) {
    // Either file fits within 1000 bytes, but together they make 1200, so the limit applies to the
    // sum. That 1200 passes under a limit of 1200 shows that the limit itself is allowed and that
    // tar headers and padding are not counted.
    const std::string big = make_package({{"Korvel.app/a", Kind::file, std::string(600, 'a')},
                                          {"Korvel.app/b", Kind::file, std::string(600, 'b')}});
    auto error = install_package(big, app(), UnpackLimits{1000, 100});
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "the package unpacks to more than 1000 bytes");
    EXPECT_EQ(install_package(big, app(), UnpackLimits{1200, 100}), std::nullopt) << "exactly at the limit";

    // Six entries against a limit of five. Their contents add up to six bytes, far below the byte
    // limit of 1 << 20, so the entry count alone can cause the refusal.
    std::vector<ArchiveEntry> many;
    for (int i = 0; i < 6; ++i) many.push_back({"Korvel.app/f" + std::to_string(i), Kind::file, "x"});
    error = install_package(make_package(many), app(), UnpackLimits{1 << 20, 5});
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "the package holds more than 5 entries");
    // This file comes from the 1200-byte package that was installed above.
    EXPECT_EQ(read_file(app() / "a"), std::string(600, 'a')) << "the refused package left the installed one alone";
}

TEST_F(Install, NeedsAnInstalledFolder) {
    const std::string package = make_package({{"Korvel.app/x", Kind::file, "x"}});
    // The package is sound, so the missing target is the sole reason to refuse: an install
    // replaces a folder and does not create a first one.
    const auto error = install_package(package, root() / "Missing.app", UnpackLimits{});
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "the installed folder " + (root() / "Missing.app").string() + " is not a folder");
}

}  // namespace
}  // namespace updates
