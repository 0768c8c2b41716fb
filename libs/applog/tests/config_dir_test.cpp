/*
 * Checks where app_config_dir places the folder for a set, an unset and an empty HOME. Each case
 * changes the variable through a guard object, which must outlive the call under test.
 */
#include "applog/config_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace config {
namespace {

// Sets or clears HOME for one test and puts the old value back.
class HomeEnv {
public:
    explicit HomeEnv(const char* value) {
        // Copied into a string, because the text getenv points to may not survive the setenv
        // below.
        if (const char* old = std::getenv("HOME")) old_ = old;
        if (value) {
            ::setenv("HOME", value, 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    ~HomeEnv() {
        if (old_) {
            ::setenv("HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

private:
    std::optional<std::string> old_;
};

TEST(ConfigDir, UnderHomeAsOnAMac) {
    HomeEnv home("/home/someone");
    const ConfigDir dir = app_config_dir();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(dir.path(), "/home/someone/Library/Application Support/com.velmora.korvel");
}

TEST(ConfigDir, WithoutHomeTheUserDatabaseAnswers) {
    // Null unsets HOME and "" sets it to an empty string; both must lead to the same fallback.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        HomeEnv home(value);
        const ConfigDir dir = app_config_dir();
        ASSERT_TRUE(dir.ok()) << dir.error();
        // The home folder depends on who runs the test, so only the path's shape is checked.
        EXPECT_TRUE(dir.path().is_absolute());
        EXPECT_EQ(dir.path().filename(), "com.velmora.korvel");
        EXPECT_EQ(dir.path().parent_path().filename(), "Application Support");
    }
}

}  // namespace
}  // namespace config
