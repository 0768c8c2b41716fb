/*
 * Checks how a snapshot of the switcher becomes text, how that text reaches a file, and when it is
 * written at all. `dump_text` gives the content, with image strings replaced by their length, and
 * `write_dump` puts it into a folder under a temporary name and then renames it. A marker file in
 * the config folder turns the dump on. `maybe_dump_state_for_vm_test` joins these steps and keeps
 * its first decision for the life of the process, so its test runs in forked children. The tests
 * that touch files share a fixture with a temporary home folder.
 */
#include "switcher/state_dump.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace switcher::state_dump {
namespace {

using namespace switcher::testing;
using dto::DataUri;
using dto::PreviewState;
using dto::SwitcherStateDto;

// One window row; the preview decides the rest.
SwitcherStateDto snapshot_with(PreviewState preview) {
    SwitcherStateDto s;
    dto::EntryDto entry;
    entry.id = "31";
    entry.label = "Editor";
    // The same URI serves as a tile image in the first case below, so the expected text shows it
    // in full as an icon and redacted as a preview.
    entry.icon = DataUri(png_uri);
    s.rows.push_back({{entry}, 0});
    s.visible = true;
    s.preview = std::move(preview);
    return s;
}

// Keys sorted by byte order; icons in full, preview images redacted.
TEST(StateDump, FileContentByteForByte) {
    struct Case {
        PreviewState preview;
        const char* json;
    };
    // The URI is 34 bytes long: 22 for "data:image/png;base64," and 12 for the data. Tile
    // positions and sizes are floating point and print as 600.0, while the size of a single
    // preview is integral and prints as 900. A tile without an image keeps null instead of a
    // redaction note.
    const Case cases[] = {
        {PreviewState::space_ready({{31, 10, -20.5, 800, 600, DataUri(png_uri)}, {32, 0, 0, 1, 1, std::nullopt}}),
         R"({"status":"spaceReady","tiles":[)"
         R"({"dataUri":"<redacted, 34 bytes>","height":600.0,"width":800.0,"windowId":31,"x":10.0,"y":-20.5},)"
         R"({"dataUri":null,"height":1.0,"width":1.0,"windowId":32,"x":0.0,"y":0.0}]})"},
        {PreviewState::ready({DataUri(std::string(1000, 'A')), 1440, 900}),
         R"({"dataUri":"<redacted, 1000 bytes>","height":900,"status":"ready","width":1440})"},
        {PreviewState::unavailable(), R"({"status":"unavailable"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dump_text(snapshot_with(c.preview)),
                  std::string(R"({"depth":0,"preview":)") + c.json +
                      R"(,"rows":[{"entries":[{"appIcon":null,"icon":"data:image/png;base64,iVBORw0KGgo=","id":"31",)"
                      R"("indent":0,"isGroup":false,"isMinimizedGroup":false,"isModeGroup":false,"isOtherGroup":false,)"
                      R"("isPinned":false,"isSpace":false,"isSpaceGroup":false,"label":"Editor","minimized":false,)"
                      R"("spaceClusterStart":false}],"selectedIndex":0}],"searchList":false,"searchQuery":null,)"
                      R"("visible":true})");
    }
    EXPECT_EQ(dump_text(dto::closed_snapshot()),
              R"({"depth":0,"preview":{"status":"disabled"},"rows":[],"searchList":false,"searchQuery":null,)"
              R"("visible":false})");
}

TEST(StateDump, RedactionReachesEveryDepthAndOnlyDataUriStrings) {
    nlohmann::json tree = nlohmann::json::parse(
        R"({"dataUri":"abc","icon":"keep","dataUriX":"keep",)"
        R"("list":[{"dataUri":null},{"dataUri":5},{"b":[{"dataUri":"\u00fc"}]}],"nested":{"dataUri":""}})");
    redact_preview_images(tree);
    EXPECT_EQ(tree.dump(),
              R"({"dataUri":"<redacted, 3 bytes>","dataUriX":"keep","icon":"keep",)"
              R"("list":[{"dataUri":null},{"dataUri":5},{"b":[{"dataUri":"<redacted, 2 bytes>"}]}],)"
              R"("nested":{"dataUri":"<redacted, 0 bytes>"}})");
}

class DumpFolder : public ::testing::Test {
protected:
    std::vector<std::string> names(const std::filesystem::path& p) const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(p)) out.push_back(e.path().filename().string());
        // Directory iteration has no specified order, so the names are sorted before they are
        // compared.
        std::sort(out.begin(), out.end());
        return out;
    }
    TempDir home;
};

TEST_F(DumpFolder, WritesThroughATemporaryFileAndReplaces) {
    const auto dir = home.path() / "Library/Application Support/com.velmora.korvel";
    const SwitcherStateDto first = snapshot_with(PreviewState::disabled());
    ASSERT_TRUE(write_dump(dir, first));  // the missing folders are made
    EXPECT_EQ(read_file(dir / dump_file_name), dump_text(first));

    // A reader that opened the old file keeps reading it whole: the new one
    // takes its name instead of being written into it.
    std::ifstream reader(dir / dump_file_name, std::ios::binary);
    ASSERT_TRUE(write_dump(dir, dto::closed_snapshot()));
    EXPECT_EQ(read_file(dir / dump_file_name), dump_text(dto::closed_snapshot()));
    // The first read from `reader` happens here, after the replacement, so the old text comes from
    // the file it still holds open.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), dump_text(first));
    // The dump is the only name left, so each temporary file was renamed away.
    EXPECT_EQ(names(dir), std::vector<std::string>{std::string(dump_file_name)});
}

TEST_F(DumpFolder, FailureLeavesNoTemporaryFile) {
    // The dump's name taken by a folder that is not empty: the rename fails.
    const auto dir = home.path();
    std::filesystem::create_directories(dir / dump_file_name / "inside");
    EXPECT_FALSE(write_dump(dir, dto::closed_snapshot()));
    EXPECT_EQ(names(dir), std::vector<std::string>{std::string(dump_file_name)});

    // The folder itself is a file.
    write_file(dir / "plain", "x");
    // A folder cannot be made where a plain file already stands, so the write fails and the file
    // keeps its content.
    EXPECT_FALSE(write_dump(dir / "plain", dto::closed_snapshot()));
    EXPECT_EQ(read_file(dir / "plain"), "x");
}

TEST_F(DumpFolder, EnabledByTheMarkerFile) {
    const auto dir = home.path() / "config";
    std::filesystem::create_directories(dir);
    // Three ways to have no dump: the config folder could not be resolved, it exists without a
    // marker, or it does not exist.
    EXPECT_FALSE(dump_dir_for(config::ConfigDir::failed("could not resolve app config dir: no home")));
    EXPECT_FALSE(dump_dir_for(config::ConfigDir::found(dir)));
    EXPECT_FALSE(dump_dir_for(config::ConfigDir::found(home.path() / "missing")));

    std::filesystem::create_symlink(dir / "nowhere", dir / marker_file_name);
    EXPECT_FALSE(dump_dir_for(config::ConfigDir::found(dir))) << "a dangling link has no metadata";
    // This removes the link itself, so the marker written next is a regular file.
    std::filesystem::remove(dir / marker_file_name);

    // An empty file is enough: the presence of the marker decides, not its content.
    write_file(dir / marker_file_name, "");
    EXPECT_EQ(dump_dir_for(config::ConfigDir::found(dir)), dir);
}

// Runs `body` in a child process (the decision is made once per process) and
// returns its exit status.
int in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    // `_exit` skips the exit handlers and static destructors copied from the parent. A failed
    // GoogleTest assertion in the child would not reach the parent's results, so the bodies report
    // through their return value.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no body returns, so a crash cannot pass for a
    // result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DumpFolder, DecidedOnceAtTheFirstSnapshotOfTheRun) {
    // Must be the folder that the dump works out from HOME, which each child points at the
    // temporary home. The parent's own environment stays unchanged.
    const auto dir = home.path() / "Library/Application Support/com.velmora.korvel";
    const auto dump = dir / dump_file_name;
    const auto marker = dir / marker_file_name;

    // A marker created after the first snapshot counts only from the next start.
    EXPECT_EQ(in_child([&] {
                  ::setenv("HOME", home.path().c_str(), 1);
                  // This first call finds no marker and settles the decision for this child. The
                  // second call comes after the marker exists and must still write nothing.
                  maybe_dump_state_for_vm_test(dto::closed_snapshot());
                  std::filesystem::create_directories(dir);
                  write_file(marker, "");
                  maybe_dump_state_for_vm_test(dto::closed_snapshot());
                  return std::filesystem::exists(dump) ? 1 : 0;
              }),
              0);

    // With the marker at start every snapshot is written, even after the
    // marker is gone, and a removed folder is made again.
    const SwitcherStateDto open = snapshot_with(PreviewState::unavailable());
    // Relies on the child above: its folder and marker are still on disk, so this new process
    // finds the marker at its first snapshot. Exit status 1 means that the first dump was wrong, 2
    // the second.
    EXPECT_EQ(in_child([&] {
                  ::setenv("HOME", home.path().c_str(), 1);
                  maybe_dump_state_for_vm_test(open);
                  if (read_file(dump) != dump_text(open)) return 1;
                  std::filesystem::remove_all(dir);
                  maybe_dump_state_for_vm_test(dto::closed_snapshot());
                  return read_file(dump) == dump_text(dto::closed_snapshot()) ? 0 : 2;
              }),
              0);
}

}  // namespace
}  // namespace switcher::state_dump
