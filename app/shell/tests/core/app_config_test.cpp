/*
 * Checks the program's fixed configuration: the window table, the embedded page, the updater key
 * and the shell operations that pages may call. Building a configuration joins the window table
 * with a page and either succeeds or throws a ConfigError with the reason. The refusal cases start
 * from the real table, or from a small page, and damage one thing, so the text of the error shows
 * which rule caught it. The rights are a plain lookup by name and need no page.
 */
#include "app_lib/app_config.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using app_config::ConfigError;
using app_config::WindowDef;

// The untouched table must build, or the damaged cases below would prove nothing about their own
// damage.
TEST(AppConfig, BuildsFromTheTablesAndAPageWithAnEntry) {
    const auto page = shell_test::minimal_page();
    const auto config = app_config::build_shell_config(page.bundle());
    // The order matters to the cases below, which reach the windows by position: 0 is main, 1
    // settings and 2 live_preview.
    ASSERT_EQ(config.windows.size(), 3u);
    EXPECT_EQ(config.windows[0].label, "main");
    EXPECT_EQ(config.windows[1].label, "settings");
    EXPECT_EQ(config.windows[2].label, "live_preview");
    EXPECT_EQ(config.identity->identifier, "com.velmora.korvel");
    // The configuration points at the bundle it was given and holds no copy, so the page must
    // outlive it.
    EXPECT_EQ(config.page, &page.bundle());
}

// One way to spoil a sound window table, with the exact text the refusal must carry.
struct BrokenWindows {
    const char* name;
    std::function<void(std::vector<WindowDef>&)> damage;
    const char* error;
};

class AppConfigBroken : public testing::TestWithParam<BrokenWindows> {};

TEST_P(AppConfigBroken, IsRefusedWithTheReason) {
    // A copy of the table, so the damage of one case does not reach the next.
    auto windows = app_config::windows();
    GetParam().damage(windows);
    const auto page = shell_test::minimal_page();
    try {
        app_config::build_shell_config(windows, page.bundle());
        // Reached only if nothing was thrown. The reason is named here because the catch below
        // would not run.
        FAIL() << "built a configuration with " << GetParam().name;
    } catch (const ConfigError& e) {
        // Compares the characters of the two C strings. A plain equality check would compare their
        // addresses.
        EXPECT_STREQ(e.what(), GetParam().error);
    }
}

// Each entry breaks one rule. A size counts as empty when one side is zero, as in 0 by 420, and a
// missing window is found by its label, not by the length of the table.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppConfigBroken,
    testing::Values(
        BrokenWindows{"duplicate label", [](auto& w) { w[2].label = "main"; }, "window label \"main\" is used twice"},
        BrokenWindows{"empty label", [](auto& w) { w[0].label = ""; }, "a window has no label"},
        BrokenWindows{"missing settings", [](auto& w) { w.erase(w.begin() + 1); }, "no window is labelled \"settings\""},
        BrokenWindows{"smaller than its minimum", [](auto& w) { w[1].initial_size = {700, 480}; },
                      "window \"settings\" starts smaller than its smallest size"},
        BrokenWindows{"larger than its maximum", [](auto& w) { w[0].max_size = app_config::Size{800, 800}; },
                      "window \"main\" starts larger than its largest size"},
        BrokenWindows{"empty size", [](auto& w) { w[0].initial_size = {0, 420}; },
                      "window \"main\" has an empty initial size"},
        BrokenWindows{"entry not in the page", [](auto& w) { w[2].entry = "preview.html"; },
                      "window \"live_preview\" loads \"preview.html\", which the embedded page does not have"}),
    [](const auto& param_info) {
        std::string name = param_info.param.name;
        // A test's name may hold only letters, digits and underscores, so "duplicate label"
        // becomes "duplicate_label". The cast is needed because isalnum is undefined for negative
        // char values.
        for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(AppConfig, RefusesAPageWithoutItsEntryFile) {
    // The page has a script but no /index.html, the file its windows load.
    shell_test::MemoryBundle page{{"/assets/index-x.js", "x"}};
    EXPECT_THROW(app_config::build_shell_config(page.bundle()), ConfigError);
}

TEST(AppConfig, RefusesAPageFileThatDoesNotUnpack) {
    shell_test::MemoryBundle page{{"/index.html", "<html></html>"}, {"/assets/index-x.js", "console.log(1)"}};
    // Damages the second file and leaves the entry whole, so the check has to unpack every file
    // and not just the one a window loads.
    page.corrupt(1);
    try {
        app_config::build_shell_config(page.bundle());
        FAIL();
    } catch (const ConfigError& e) {
        EXPECT_STREQ(e.what(), "embedded file \"/assets/index-x.js\" does not unpack to its recorded size");
    }
}

TEST(AppConfig, UpdaterKeyIsTheSigningToolsTwoLineTextInBase64) {
    const auto key = app_config::updater().public_key;
    ASSERT_EQ(key.size(), 152u);
    // 24 characters of base64 hold 18 bytes, exactly the length of "untrusted comment:", so the
    // prefix can be compared without decoding the key.
    EXPECT_EQ(key.substr(0, 24), "dW50cnVzdGVkIGNvbW1lbnQ6") << "begins \"untrusted comment:\"";
}

// An operation's full name and whether a page may call it.
struct Grant {
    const char* name;
    bool granted;
};

class ShellOperationRights : public testing::TestWithParam<Grant> {};

// An operation that is not in the table is refused, so a new one stays closed to pages until it is
// added.
TEST_P(ShellOperationRights, FollowTheTable) {
    EXPECT_EQ(app_config::shell_operation_granted(GetParam().name), GetParam().granted) << GetParam().name;
}

// Names are matched whole and with their case: a trailing space, a capital letter or an empty
// operation after the bar is refused. Within one plugin the rights differ, as open_url is granted
// and open_path is not.
INSTANTIATE_TEST_SUITE_P(Cases, ShellOperationRights,
                         testing::Values(Grant{"plugin:event|listen", true}, Grant{"plugin:event|emit_to", true},
                                         Grant{"plugin:window|current_monitor", true},
                                         Grant{"plugin:window|set_size", true},
                                         Grant{"plugin:autostart|disable", true},
                                         Grant{"plugin:notification|notify", true},
                                         Grant{"plugin:path|resolve_directory", true},
                                         Grant{"plugin:opener|open_url", true},
                                         Grant{"plugin:opener|open_path", false},
                                         Grant{"plugin:window|close", false},
                                         Grant{"plugin:window|destroy", false},
                                         Grant{"plugin:shell|execute", false},
                                         Grant{"plugin:fs|read_file", false},
                                         Grant{"plugin:notification|", false},
                                         Grant{"plugin:event|listen ", false},
                                         Grant{"plugin:Event|listen", false}));

}  // namespace
