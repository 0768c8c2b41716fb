/*
 * Checks the exact wording of platform errors and that a Status holds either success or one error,
 * with equality covering the code as well as the kind.
 */
#include "platform_macos/error.hpp"

#include <gtest/gtest.h>

namespace {

using platform_macos::error::PlatformError;
using platform_macos::error::Status;

TEST(PlatformError, DisplayTexts) {
    // Target ids are printed quoted and escaped: quotes, backslashes and control characters become
    // escapes, while the two UTF-8 bytes of "é" pass through. The id with a zero byte needs its
    // explicit length of 4, or the string would end after "a".
    const std::pair<PlatformError, std::string> cases[] = {
        {PlatformError::not_trusted(), "Accessibility permission has not been granted to this process"},
        {PlatformError::ax(-25202), "AXError(-25202)"},
        {PlatformError::ax(0), "AXError(0)"},
        {PlatformError::unknown_target("pid:4242"), "no activation target known for id \"pid:4242\""},
        {PlatformError::unknown_target("say \"hi\"\\\n\t"), "no activation target known for id \"say \\\"hi\\\"\\\\\\n\\t\""},
        {PlatformError::unknown_target(std::string("a\0b\x01", 4)), "no activation target known for id \"a\\0b\\u{1}\""},
        {PlatformError::unknown_target("caf\xC3\xA9"), "no activation target known for id \"caf\xC3\xA9\""},
        {PlatformError::activation_failed(), "the OS reported that activation failed"},
        {PlatformError::event_tap_failed(),
         "failed to create the CGEventTap (missing Accessibility/Input Monitoring permission?)"},
        {PlatformError::space_switch_failed(), "failed to switch the active macOS Space"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

TEST(PlatformError, StatusCarriesSuccessOrTheError) {
    // A default-constructed Status means success; assigning from a PlatformError makes it a
    // failure.
    Status ok;
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(ok.to_string(), "Ok(())");
    Status failed = PlatformError::ax(-25204);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), PlatformError::ax(-25204));
    EXPECT_NE(failed.error(), PlatformError::ax(-25202));
    EXPECT_EQ(failed.error().kind(), PlatformError::Kind::Ax);
}

}  // namespace
