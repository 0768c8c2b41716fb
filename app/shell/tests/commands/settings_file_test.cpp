// The settings file in a temporary folder: what is read, logged and written.

#include "app_lib/settings_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "../test_files.hpp"

namespace {

namespace fs = std::filesystem;
using config::PersistedSettings;
using config::SettingsFile;
using switcher::bindings::HotkeyBinding;
using switcher::bindings::ModifierKey;
using switcher_core::lane::LaneTarget;

// Fixture that gives SettingsFile objects one temporary folder and gathers their log lines in
// lines_. Each make() returns a new object with no memory of earlier ones, so saving through one
// and loading through another tests what is on disk. The folder does not exist until write() or a
// save creates it.
class SettingsFileTest : public ::testing::Test {
protected:
    fs::path dir() const { return home_.path() / "Library/Application Support/com.velmora.korvel"; }
    fs::path file() const { return dir() / "config.json"; }
    // Adds plain quotes without escaping, which matches the logged path as long as the temporary
    // folder has no quote or backslash in its name. Escaping has its own test at the end.
    std::string quoted() const { return "\"" + file().string() + "\""; }

    // Both callbacks use the fixture, so the returned object must not outlive it. The log line
    // comes as a view and is copied into a string to be kept.
    SettingsFile make() {
        return SettingsFile([this] { return config::ConfigDir::found(dir()); },
                            [this](std::string_view line) { lines_.emplace_back(line); });
    }
    // Replaces any earlier content. Binary mode keeps the bytes as given, and the temporary stream
    // closes at the end of the statement, so the text is in the file before anything loads it.
    void write(const std::string& text) {
        fs::create_directories(dir());
        std::ofstream(file(), std::ios::binary) << text;
    }
    PersistedSettings load_text(const std::string& text) {
        write(text);
        return make().load();
    }

    shell_test::TempDir home_;
    std::vector<std::string> lines_;
};

// The exact bytes a save must produce: two-space indent, this key order and no newline at the end.
// Only enable_spaces_layer differs from the defaults, so the text also serves as an old file that
// can be told apart from a default one.
const char* const kDefaultsWithSpacesLayer = R"({
  "grouping": {
    "application_grouping": "Grouped",
    "profile_grouping": "Grouped",
    "minimized_windows": "Collapse",
    "space_grouping": "Off",
    "remember_last": "LastApp",
    "search_layout": "MatchSwitcher"
  },
  "hotkey_binding": {
    "modifier": "Command",
    "key_code": 48
  },
  "lane_bindings": {},
  "show_settings_entry_in_switcher": false,
  "show_preview_popover": false,
  "enable_spaces_layer": true,
  "settings_window_size": null,
  "include_browser_tabs_in_search": true,
  "show_browser_tabs_under_windows": false
})";

TEST_F(SettingsFileTest, NoFileGivesEveryDefaultAndCreatesNothing) {
    auto settings = make();
    EXPECT_EQ(settings.load(), PersistedSettings{});
    EXPECT_TRUE(lines_.empty());
    // Loading must not even create the folder; that is left to the first save.
    EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(SettingsFileTest, OneChangeFromNoFileWritesTheExactBytes) {
    auto settings = make();
    PersistedSettings s = settings.load();
    s.enable_spaces_layer = true;
    // save() answers an empty optional on success and the error text otherwise.
    ASSERT_EQ(settings.save(s), std::nullopt);
    EXPECT_EQ(shell_test::read_file(file()), kDefaultsWithSpacesLayer);
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(SettingsFileTest, EveryValueSurvivesASaveAndALoad) {
    PersistedSettings s;
    s.grouping.application_grouping = switcher_core::raw::ApplicationGrouping::Ungrouped;
    s.grouping.search_layout = switcher_core::raw::SearchLayout::List;
    s.hotkey_binding = HotkeyBinding{ModifierKey::Option, 50};
    s.lane_bindings = {{LaneTarget::SpacesLane, HotkeyBinding{ModifierKey::Control, 1}},
                       {LaneTarget::AppRow, HotkeyBinding{ModifierKey::Fn, 65535}}};
    s.show_settings_entry_in_switcher = true;
    s.show_preview_popover = true;
    // 4294967295 is the largest 32-bit value, so this catches a height that passes through a
    // signed or narrower type. One more, 4294967296, is refused below.
    s.settings_window_size = config::WindowSize{1200, 4294967295u};
    s.include_browser_tabs_in_search = false;
    s.show_browser_tabs_under_windows = true;
    ASSERT_EQ(make().save(s), std::nullopt);
    // Loaded through a new object, so the values can only have come from the file.
    EXPECT_EQ(make().load(), s);
    EXPECT_TRUE(lines_.empty());
    const std::string text = shell_test::read_file(file());
    // Pins the layout of a set size: the array is spread over lines, one number on each, where an
    // unset size is written as null.
    EXPECT_NE(text.find("  \"settings_window_size\": [\n    1200,\n    4294967295\n  ],\n"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '}');
}

TEST_F(SettingsFileTest, ValidFilesAreReadWithoutALine) {
    struct Case {
        const char* name;
        const char* text;
        std::function<void(PersistedSettings&)> expected;
    };
    // Keys a file leaves out take their defaults, and unknown keys are ignored, also inside
    // `grouping`. A file from another version of the program therefore loads without a complaint.
    const Case cases[] = {
        {"one key", R"({"enable_spaces_layer": true})", [](PersistedSettings& s) { s.enable_spaces_layer = true; }},
        {"no size", R"({"settings_window_size": null})", [](PersistedSettings&) {}},
        {"a size", R"({"settings_window_size": [1200, 800]})",
         [](PersistedSettings& s) { s.settings_window_size = config::WindowSize{1200, 800}; }},
        {"the two required grouping keys",
         R"({"grouping": {"profile_grouping": "MiddleLayer", "minimized_windows": "AlwaysHide", "other": 1}})",
         [](PersistedSettings& s) {
             // Only the two keys present in the text change; the grouping keys missing from it
             // keep their defaults.
             s.grouping.profile_grouping = switcher_core::raw::ProfileGrouping::MiddleLayer;
             s.grouping.minimized_windows = switcher_core::raw::MinimizedWindows::AlwaysHide;
         }},
        {"tabs flag absent", R"({"show_browser_tabs_under_windows": true})",
         [](PersistedSettings& s) { s.show_browser_tabs_under_windows = true; }},
        {"unknown keys", R"({"future": [1, 2], "show_preview_popover": true})",
         [](PersistedSettings& s) { s.show_preview_popover = true; }},
        {"lanes", R"({"lane_bindings": {"mode_selector": {"modifier": "Shift", "key_code": 12}}})",
         [](PersistedSettings& s) { s.lane_bindings[LaneTarget::ModeSelector] = {ModifierKey::Shift, 12}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // lines_ collects over the whole test, so each round has to start empty.
        lines_.clear();
        PersistedSettings expected;
        c.expected(expected);
        EXPECT_EQ(load_text(c.text), expected);
        // front() on an empty list would be undefined, but the message is evaluated only when the
        // check fails, and then there is a line.
        EXPECT_TRUE(lines_.empty()) << lines_.front();
    }
}

TEST_F(SettingsFileTest, AMalformedKeyLogsOneLineAndTakesItsDefault) {
    struct Case {
        const char* key;
        const char* value;
        std::string detail;  // the reader's words; empty: not compared
    };
    // One bad part spoils its whole key. With app_row valid and no_lane unknown, the result has no
    // lane shortcuts at all, not just app_row's. The neighbours of a bad key are not affected.
    const Case cases[] = {
        {"show_preview_popover", R"("true")", "invalid type: string \"true\", expected a boolean"},
        {"include_browser_tabs_in_search", "null", "invalid type: null, expected a boolean"},
        {"enable_spaces_layer", "1", "invalid type: integer `1`, expected a boolean"},
        {"settings_window_size", "[1200]", "invalid length 1, expected an array of two numbers"},
        {"settings_window_size", "[1200.5, 800]", "invalid value: floating point `1200.5`, expected u32"},
        {"settings_window_size", "[-1, 800]", "invalid value: integer `-1`, expected u32"},
        {"settings_window_size", "[1200, 800, 1]", ""},
        {"settings_window_size", "[4294967296, 800]", ""},
        {"settings_window_size", R"("1200x800")", ""},
        {"hotkey_binding", R"({"modifier": "Command", "key_code": 70000})", ""},
        {"hotkey_binding", R"({"modifier": "command", "key_code": 48})", ""},
        {"hotkey_binding", R"({"modifier": "Command"})", ""},
        {"grouping", R"({"profile_grouping": "Grouped"})", ""},
        {"grouping", R"({"profile_grouping": "Grouped", "minimized_windows": "Collapse", "space_grouping": "Of"})", ""},
        {"lane_bindings", R"({"app_row": {"modifier": "Option", "key_code": 1}, "no_lane": {"modifier": "Option", "key_code": 2}})", ""},
        {"lane_bindings", R"({"app_row": {"modifier": "Option", "key_code": -1}})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        lines_.clear();
        // A good value beside it is kept.
        const PersistedSettings s =
            load_text(std::string("{\"show_settings_entry_in_switcher\": true, \"") + c.key + "\": " + c.value + "}");
        PersistedSettings expected;
        expected.show_settings_entry_in_switcher = true;
        EXPECT_EQ(s, expected);
        // Has to stop the test on failure, because the checks below index lines_[0].
        ASSERT_EQ(lines_.size(), 1u);
        const std::string head = "korvel: config at " + quoted() + " has an invalid `" + c.key + "` field (";
        const std::string tail = "), using its default";
        EXPECT_EQ(lines_[0].substr(0, head.size()), head);
        // Guards the subtraction in the next check: on a line shorter than the tail the unsigned
        // result would wrap round and substr() would throw.
        ASSERT_GE(lines_[0].size(), head.size() + tail.size());
        EXPECT_EQ(lines_[0].substr(lines_[0].size() - tail.size()), tail);
        if (!c.detail.empty()) {
            EXPECT_EQ(lines_[0], head + c.detail + tail);
        }
    }
}

TEST_F(SettingsFileTest, SeveralMalformedKeysAreReportedInExaminationOrder) {
    // The number 1 has the wrong type for all nine keys, and they are listed in a different order
    // from the one expected below. lane_bindings, for example, comes first here and is reported
    // last.
    load_text(R"({"lane_bindings": 1, "show_browser_tabs_under_windows": 1, "grouping": 1,
                  "settings_window_size": 1, "hotkey_binding": 1, "enable_spaces_layer": 1,
                  "show_preview_popover": 1, "show_settings_entry_in_switcher": 1,
                  "include_browser_tabs_in_search": 1})");
    // The order in which the loader examines the keys. It differs from the written file, where
    // lane_bindings stands third.
    const char* const order[] = {"grouping",
                                 "hotkey_binding",
                                 "show_settings_entry_in_switcher",
                                 "show_preview_popover",
                                 "enable_spaces_layer",
                                 "settings_window_size",
                                 "include_browser_tabs_in_search",
                                 "show_browser_tabs_under_windows",
                                 "lane_bindings"};
    ASSERT_EQ(lines_.size(), std::size(order));
    for (size_t i = 0; i < lines_.size(); ++i) {
        EXPECT_NE(lines_[i].find(std::string(" has an invalid `") + order[i] + "` field ("), std::string::npos)
            << lines_[i];
    }
}

TEST_F(SettingsFileTest, AWholeFileThatCannotBeUsedGivesDefaults) {
    struct Case {
        const char* name;
        std::string text;
        bool logs_invalid;
    };
    // Text that does not parse, including an empty file, logs a line. Valid JSON that is not an
    // object, and text that is not UTF-8, fall back to defaults silently. In the last case even
    // the good show_preview_popover value is dropped with the rest.
    const Case cases[] = {
        {"empty", "", true},
        {"not JSON", "{\"enable_spaces_layer\": tru", true},
        {"an array", "[]", false},
        {"null", "null", false},
        {"a number", "42", false},
        {"not UTF-8", "{\"show_preview_popover\": true, \"x\": \"\xff\"}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines_.clear();
        EXPECT_EQ(load_text(c.text), PersistedSettings{});
        if (c.logs_invalid) {
            ASSERT_EQ(lines_.size(), 1u);
            const std::string head = "korvel: config at " + quoted() + " is invalid (";
            EXPECT_EQ(lines_[0].substr(0, head.size()), head);
            // 17 is the length of the closing text being compared. The parser's own words in
            // between are not checked.
            EXPECT_EQ(lines_[0].substr(lines_[0].size() - 17), "), using defaults");
        } else {
            EXPECT_TRUE(lines_.empty());
        }
    }
}

TEST_F(SettingsFileTest, TheFirstSaveKeepsAnUnusableFileAside) {
    // One example of each unusable kind: JSON cut short, JSON that is not an object, and bytes
    // that are not UTF-8.
    const std::string cases[] = {"{\"enable_spaces_layer\": tru", "[1, 2]", "{\"x\": \"\xfe\"}"};
    for (const auto& original : cases) {
        SCOPED_TRACE(original);
        // Also removes the ".bad" copy of the round before, which could otherwise be mistaken for
        // this round's.
        fs::remove_all(dir());
        write(original);
        auto settings = make();
        PersistedSettings s = settings.load();
        s.enable_spaces_layer = true;
        ASSERT_EQ(settings.save(s), std::nullopt);
        // The copy must match byte for byte, so the user can still recover settings from a file
        // the program could not read.
        EXPECT_EQ(shell_test::read_file(file().string() + ".bad"), original);
        EXPECT_EQ(shell_test::read_file(file()), kDefaultsWithSpacesLayer);
        // Later saves replace the file they wrote themselves and leave the copy alone.
        s.enable_spaces_layer = false;
        // If this save set the file aside again, the copy would then hold the program's own text
        // and the user's original would be lost.
        ASSERT_EQ(settings.save(s), std::nullopt);
        EXPECT_EQ(shell_test::read_file(file().string() + ".bad"), original);
    }
}

// The counterpart of the case above: the file as a whole can be read, so a bad value is replaced
// by its default on the next save and no copy is made.
TEST_F(SettingsFileTest, AFileWithMalformedKeysIsNotKeptAside) {
    write(R"({"enable_spaces_layer": "yes"})");
    auto settings = make();
    ASSERT_EQ(settings.save(settings.load()), std::nullopt);
    EXPECT_FALSE(fs::exists(file().string() + ".bad"));
}

TEST_F(SettingsFileTest, AFailedSaveAnswersItsErrorAndChangesNothing) {
    PersistedSettings changed;
    changed.show_preview_popover = true;

    // The folder's place is taken by a file.
    {
        // Creates only the parent, leaving the folder's own name free for the plain file made
        // next.
        fs::create_directories(dir().parent_path());
        std::ofstream(dir()) << "x";
        const auto error = make().save(changed);
        ASSERT_TRUE(error);
        // Compares just the beginning, because the system's reason follows the colon.
        EXPECT_EQ(error->rfind("could not create config dir \"" + dir().string() + "\": ", 0), 0u) << *error;
        EXPECT_EQ(shell_test::read_file(dir()), "x");
        // The next block needs a real folder under this name.
        fs::remove(dir());
    }
    // The file's place is taken by a folder.
    {
        fs::create_directories(file());
        EXPECT_EQ(make().save(changed), "could not write config to " + quoted() + ": Is a directory");
        EXPECT_TRUE(fs::is_directory(file()));
        // The single entry is the folder standing in the file's place, so the failed save has left
        // no temporary file behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
        fs::remove(file());
    }
    // A read-only folder (the superuser writes anyway).
    if (::geteuid() != 0) {
        write(kDefaultsWithSpacesLayer);
        // Without write permission no new file can be created in the folder, while what is already
        // there can still be read.
        fs::permissions(dir(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(make().save(changed), "could not write config to " + quoted() + ": Permission denied");
        // Gives write access back so the temporary folder can be removed afterwards.
        fs::permissions(dir(), fs::perms::owner_all);
        EXPECT_EQ(shell_test::read_file(file()), kDefaultsWithSpacesLayer);
    }
}

TEST_F(SettingsFileTest, UnresolvableFolderAnswersTheResolversError) {
    // No log callback is passed here, so that argument is optional. The resolver's error makes
    // load() fall back to defaults, and save() answers its text unchanged.
    SettingsFile settings([] { return config::ConfigDir::failed("could not resolve app config dir: no home"); });
    EXPECT_EQ(settings.load(), PersistedSettings{});
    EXPECT_EQ(settings.save(PersistedSettings{}), "could not resolve app config dir: no home");
}

// A crash after the new text is written but before it replaces the file.
TEST_F(SettingsFileTest, ACrashBeforeTheRenameLeavesTheOldFileIntact) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    write(kDefaultsWithSpacesLayer);
    // _exit ends the process at once, without destructors or exit handlers, much as a crash would.
    // Exit code 7 shows that the hook before the rename was really reached.
    EXPECT_EXIT(
        {
            auto settings = make();
            settings.set_before_rename([](const fs::path&) { ::_exit(7); });
            PersistedSettings s;
            s.show_preview_popover = true;
            (void)settings.save(s);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(shell_test::read_file(file()), kDefaultsWithSpacesLayer);
    PersistedSettings expected;
    expected.enable_spaces_layer = true;
    EXPECT_EQ(make().load(), expected);
    EXPECT_TRUE(lines_.empty());
}

// Each thread changes its own value and saves; whatever the interleaving,
// the file ends with both threads' last values, and no save gathers while
// another is writing.
TEST_F(SettingsFileTest, ConcurrentSavesKeepBothChanges) {
    // Both threads share this one object. Its saves have to take turns, from gathering the values
    // to replacing the file.
    auto settings = make();
    std::mutex values_mutex;
    PersistedSettings values;
    // Counts the saves that are between gathering their values and the rename. It is raised in the
    // gather callback and lowered in the rename hook, so with proper turns it is never above 1.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    settings.set_before_rename([&](const fs::path&) {
        // Anything but 1 here means another save started gathering before this one had finished
        // writing.
        if (inside.load() != 1) overlapped = true;
        inside.fetch_sub(1);
    });
    // Taking a pointer to member lets the same loop drive two different flags, one for each
    // thread.
    auto saver = [&](bool PersistedSettings::*field) {
        for (int i = 0; i < 100; ++i) {
            {
                // This lock ends before save_current() is called. Its callback locks the same
                // mutex, which is not recursive, so holding it across the call would deadlock.
                std::lock_guard lock(values_mutex);
                // True for even i and false for odd, so the last round, i = 99, leaves the flag
                // false.
                values.*field = i % 2 == 0;
            }
            // The values are read inside the save, when its turn comes. If they were copied
            // beforehand, a save that waited could overwrite the other thread's newer value with
            // an old one.
            const auto error = settings.save_current([&] {
                // fetch_add answers the count before the addition, so anything other than 0 means
                // another save is still under way.
                if (inside.fetch_add(1) != 0) overlapped = true;
                std::lock_guard lock(values_mutex);
                return values;
            });
            // Inside the lambda a failed ASSERT only returns from it: that thread stops saving and
            // the other one carries on.
            ASSERT_EQ(error, std::nullopt);
        }
    };
    std::thread a(saver, &PersistedSettings::show_preview_popover);
    std::thread b(saver, &PersistedSettings::enable_spaces_layer);
    a.join();
    b.join();
    // Read after both joins, so no save can still change it.
    EXPECT_FALSE(overlapped.load());
    PersistedSettings expected;
    expected.show_preview_popover = false;
    expected.enable_spaces_layer = false;
    EXPECT_EQ(make().load(), expected);
    // One more round ending on true proves the last values are the ones on disk.
    values.show_preview_popover = true;
    // Removes the counting hook, since the gather callback of the next save does not raise the
    // counter that the hook expects to be 1.
    settings.set_before_rename({});
    // Both threads have ended, so `values` can be read without its mutex.
    ASSERT_EQ(settings.save_current([&] { return values; }), std::nullopt);
    expected.show_preview_popover = true;
    EXPECT_EQ(make().load(), expected);
}

TEST(SettingsPath, QuotesAndBackslashesAreEscaped) {
    // Each quote and each backslash in the path gets a backslash before it, and the whole is
    // wrapped in quotes: the part "b" becomes \"b\" and the single backslash before c becomes two.
    EXPECT_EQ(config::quoted_path("/a \"b\"\\c/config.json"), "\"/a \\\"b\\\"\\\\c/config.json\"");
}

}  // namespace
