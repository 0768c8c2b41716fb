/*
 * Checks the text of a macOS launch agent and the life of its file. plist() is compared as a
 * string, then LaunchAgent is run against temporary home folders. enable() and disable() report
 * through an optional error text, where nullopt means success.
 */
#include "app_lib/launch_agent.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support.hpp"

namespace {

using app_lib::launch_agent::LaunchAgent;

TEST(LaunchAgent, PropertyListStartsTheExecutableAtLogin) {
    EXPECT_EQ(app_lib::launch_agent::plist("Korvel", "/Applications/Korvel.app/Contents/MacOS/korvel"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "  <key>Label</key>\n"
              "  <string>Korvel</string>\n"
              "  <key>ProgramArguments</key>\n"
              "  <array>\n"
              "    <string>/Applications/Korvel.app/Contents/MacOS/korvel</string>\n"
              "  </array>\n"
              "  <key>RunAtLoad</key>\n"
              "  <true/>\n"
              "</dict>\n"
              "</plist>\n");
}

TEST(LaunchAgent, PathCharactersCannotBreakThePropertyList) {
    // The path carries its own closing and opening string tags; unescaped, they would end the
    // element early and add a second program argument. The expected text also shows that the
    // ampersands of the entities are not escaped again.
    const auto text = app_lib::launch_agent::plist("Korvel", "/tmp/a</string><string>--evil&\"'");
    EXPECT_NE(text.find("<string>/tmp/a&lt;/string&gt;&lt;string&gt;--evil&amp;&quot;&apos;</string>"),
              std::string::npos);
    EXPECT_EQ(text.find("--evil&\""), std::string::npos);
}

TEST(LaunchAgent, EnableWritesTheAgentAndDisableRemovesIt) {
    shell_test::TempDir home;
    const LaunchAgent agent(home.path(), "Korvel", "/opt/korvel/korvel");
    EXPECT_EQ(agent.path(), home.path() / "Library/LaunchAgents/Korvel.plist");
    EXPECT_FALSE(agent.is_enabled());
    EXPECT_EQ(agent.enable(), std::nullopt);
    EXPECT_TRUE(agent.is_enabled());
    EXPECT_EQ(shell_test::read_file(agent.path()), app_lib::launch_agent::plist("Korvel", "/opt/korvel/korvel"));
    EXPECT_EQ(agent.enable(), std::nullopt) << "enabling twice is fine";
    EXPECT_EQ(agent.disable(), std::nullopt);
    EXPECT_FALSE(agent.is_enabled());
    EXPECT_EQ(agent.disable(), std::nullopt) << "disabling what is off is fine";
    // Checked after both enabling and disabling, so neither may leave a .tmp file beside the
    // agent.
    EXPECT_FALSE(std::filesystem::exists(agent.path().string() + ".tmp"));
}

TEST(LaunchAgent, AFolderThatCannotBeWrittenGivesAnError) {
    // Root ignores the permission bits, so enable() would succeed and the expectations below would
    // fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    shell_test::TempDir home;
    std::filesystem::create_directories(home.path() / "Library/LaunchAgents");
    // This replaces the folder's permissions: without the write bit no file can be created in it,
    // while the execute bit still allows looking inside.
    std::filesystem::permissions(home.path() / "Library/LaunchAgents", std::filesystem::perms::owner_read |
                                                                           std::filesystem::perms::owner_exec);
    const LaunchAgent agent(home.path(), "Korvel", "/opt/korvel/korvel");
    const auto error = agent.enable();
    ASSERT_TRUE(error.has_value());
    // rfind from position 0 is a prefix test, so the rest of the message may vary.
    EXPECT_EQ(error->rfind("cannot write ", 0), 0u) << *error;
    EXPECT_FALSE(agent.is_enabled());
}

TEST(LaunchAgent, AFolderInTheWayOfTheAgentGivesAnError) {
    shell_test::TempDir home;
    // A plain file where the LaunchAgents folder should be.
    std::filesystem::create_directories(home.path() / "Library");
    std::ofstream(home.path() / "Library/LaunchAgents") << "x";
    const LaunchAgent agent(home.path(), "Korvel", "/opt/korvel/korvel");
    const auto error = agent.enable();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->rfind("cannot create ", 0), 0u) << *error;
}

}  // namespace
