/*
 * Checks link by link which addresses the opener lets through: http, https, mailto and tel pass,
 * while the other schemes and the bare path in the table are refused.
 */
#include "app_lib/url_opener.hpp"

#include <gtest/gtest.h>

namespace {

struct UrlCase {
    const char* url;
    bool allowed;
};

class UrlOpener : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlOpener, OpensOnlyWebMailAndTelephoneLinks) {
    EXPECT_EQ(app_lib::url_opener::allowed(GetParam().url), GetParam().allowed) << GetParam().url;
}

// The near misses mark the edges: the scheme matches in capitals too, https without its slashes
// and mailto with nothing after it are refused, a colon needs a scheme before it, and a leading
// space is not trimmed away.
INSTANTIATE_TEST_SUITE_P(Cases, UrlOpener,
                         testing::Values(UrlCase{"https://example.com/a?b#c", true}, UrlCase{"http://example.com", true},
                                         UrlCase{"HTTPS://EXAMPLE.COM", true}, UrlCase{"mailto:someone@example.com", true},
                                         UrlCase{"tel:+4930123", true}, UrlCase{"file:///etc/passwd", false},
                                         UrlCase{"javascript:alert(1)", false}, UrlCase{"korvel://localhost/", false},
                                         UrlCase{"x-apple.systempreferences:com.apple.preference", false},
                                         UrlCase{"smb://server/share", false}, UrlCase{"data:text/html,hi", false},
                                         UrlCase{"/Applications/Calculator.app", false},
                                         UrlCase{"https:example.com", false}, UrlCase{"mailto:", false},
                                         UrlCase{"", false}, UrlCase{":https://x", false},
                                         UrlCase{" https://example.com", false}));

}  // namespace
