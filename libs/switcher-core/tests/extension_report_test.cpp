/*
 * Feeds JSON bodies to parse_report and checks what is refused, what is dropped and what ends up
 * in the Report. Broken JSON or a bad top-level member refuses the whole body with a reason, while
 * a bad window or tab is dropped alone and a bad optional tab field falls back to its default.
 * Small helpers assemble bodies from window and tab texts, so that a table row spells out little
 * more than the part under test. The last test covers bodies of several megabytes.
 */
#include "switcher_core/extension_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace switcher_core::extension_report {
namespace {

using json = nlohmann::json;
using namespace std::string_literals;

// Turns either outcome into text, so an unexpected acceptance shows up as a readable mismatch
// instead of an exception from std::get.
std::string reason_of(const ParseResult& result) {
    const auto* reason = std::get_if<std::string>(&result);
    return reason != nullptr ? *reason : "(accepted)";
}

// For bodies that must parse. A refusal is recorded as a non-fatal failure and an empty Report
// comes back, so the test carries on; callers have to assert the sizes before they index into
// windows or tabs.
Report accepted(std::string_view body) {
    ParseResult result = parse_report(body);
    if (auto* reason = std::get_if<std::string>(&result)) {
        ADD_FAILURE() << "rejected: " << *reason << " body: " << body.substr(0, 200);
        return {};
    }
    return std::get<Report>(std::move(result));
}

// Both arguments are pasted in as raw JSON. An empty tabs leaves the member out, and extra has to
// bring its own leading comma: window_json("[]") ends in "height":600,"tabs":[]}.
std::string window_json(const std::string& tabs = "", const std::string& extra = "") {
    return R"({"left":10,"top":20.5,"width":800,"height":600)" + (tabs.empty() ? "" : ",\"tabs\":" + tabs) + extra +
           "}";
}

// The reporter is raw JSON too, quotes included, and the window texts are joined as they are, so
// an item may be malformed or may itself hold several comma-separated elements.
std::string report_json(const std::vector<std::string>& windows, const std::string& reporter = "\"r1\"") {
    std::string out = "{\"reporterId\":" + reporter + ",\"windows\":[";
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (i > 0) out += ',';
        out += windows[i];
    }
    return out + "]}";
}

// Puts commas between the copies but not after the last: "1" three times gives 1,1,1, ready to go
// between array brackets.
std::string repeat(const std::string& item, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        out += item;
    }
    return out;
}

TEST(ParseReport, GoodReport) {
    const Report report = accepted(R"({
        "reporterId": "profile-7",
        "windows": [
            {"left": -1440, "top": 25, "width": 1440.5, "height": 875, "tabs": [
                {"index": 0, "active": true, "title": "Inbox", "url": "https://mail.example/",
                 "favIconUrl": "https://mail.example/favicon.ico", "pinned": false},
                {"index": 1, "active": false, "title": "Caf\u00e9 \ud83d\ude00", "url": "https://b.example/"}
            ]},
            {"left": 0, "top": 0, "width": 100, "height": 100, "state": "minimized"}
        ],
        "version": 3
    })");
    const Report expected{
        "profile-7",
        {
            ReportedWindow{-1440, 25, 1440.5, 875,
                           {ReportedTab{1, true, "Inbox", "https://mail.example/", "https://mail.example/favicon.ico"},
                            ReportedTab{2, false, "Caf\xC3\xA9 \xF0\x9F\x98\x80", "https://b.example/", std::nullopt}}},
            ReportedWindow{0, 0, 100, 100, {}},
        }};
    EXPECT_EQ(report, expected);
}

TEST(ParseReport, TopLevelRejections) {
    struct Case {
        std::string body;
        std::string reason;
    };
    // The reasons have an order: JSON validity over the whole body, then reporterId, then windows.
    // A body where both members have the wrong type therefore reports reporterId. Text that is not
    // valid UTF-8 counts as invalid JSON. When a member is repeated the last one decides, so "r"
    // followed by 1 is the same as no reporterId, and member names are matched with their exact
    // case.
    const std::vector<Case> cases = {
        {"", "invalid JSON"},
        {"   ", "invalid JSON"},
        {"{", "invalid JSON"},
        {"{\"reporterId\":\"r\",\"windows\":[]", "invalid JSON"},
        {"{\"reporterId\":\"r\",\"windows\":[]} trailing", "invalid JSON"},
        {"{\"reporterId\":\"r\",\"windows\":[],}", "invalid JSON"},
        {"{'reporterId':'r','windows':[]}", "invalid JSON"},
        {"{\"reporterId\":\"r\",\"windows\":[]} // note", "invalid JSON"},
        {"{\"reporterId\":\"r\xFF\",\"windows\":[]}", "invalid JSON"},
        {"{\"reporterId\":\"r\xC3\",\"windows\":[]}", "invalid JSON"},
        {"{\"reporterId\":\"\xED\xA0\x80\",\"windows\":[]}", "invalid JSON"},  // encoded surrogate
        {"{\"reporterId\":\"r\",\"windows\":[\xFF]}", "invalid JSON"},
        {"{\"reporterId\":\"\\ud800\",\"windows\":[]}", "invalid JSON"},  // lone surrogate escape
        {"{\"reporterId\":\"r\",\"windows\":[{\"tabs\":[" + std::string(100000, '[') + "]}]}", "invalid JSON"},
        {"[]", "missing \"reporterId\""},
        {"[{\"reporterId\":\"r\",\"windows\":[]}]", "missing \"reporterId\""},
        {"\"text\"", "missing \"reporterId\""},
        {"null", "missing \"reporterId\""},
        {"42", "missing \"reporterId\""},
        {"{}", "missing \"reporterId\""},
        {"{\"reporterId\":7,\"windows\":[]}", "missing \"reporterId\""},
        {"{\"reporterId\":null,\"windows\":[]}", "missing \"reporterId\""},
        {"{\"reporterId\":[\"r\"],\"windows\":[]}", "missing \"reporterId\""},
        {"{\"reporterid\":\"r\",\"windows\":[]}", "missing \"reporterId\""},
        {"{\"reporterId\":\"r\",\"reporterId\":1,\"windows\":[]}", "missing \"reporterId\""},
        {"{\"windows\":{}, \"reporterId\":3}", "missing \"reporterId\""},
        {"{\"reporterId\":\"r\"}", "missing \"windows\""},
        {"{\"reporterId\":\"r\",\"windows\":{}}", "missing \"windows\""},
        {"{\"reporterId\":\"r\",\"windows\":null}", "missing \"windows\""},
        {"{\"reporterId\":\"r\",\"windows\":\"[]\"}", "missing \"windows\""},
        {"{\"reporterId\":\"r\",\"windows\":[],\"windows\":5}", "missing \"windows\""},
        {"{\"reporterId\":\"r\",\"Windows\":[]}", "missing \"windows\""},
    };
    for (const Case& c : cases) {
        // The body is cut for the message because one case holds 100,000 brackets.
        EXPECT_EQ(reason_of(parse_report(c.body)), c.reason) << c.body.substr(0, 120);
    }
}

TEST(ParseReport, AcceptedTopLevels) {
    struct Case {
        std::string body;
        std::string reporter;
        std::size_t windows;
    };
    // The last duplicate wins here as well, in both directions: a windows value of 5 is forgiven
    // when an array follows, and an array with one window followed by an empty one yields 0, since
    // the two are not merged. Members may come in either order, an empty reporterId is accepted,
    // and a leading UTF-8 byte order mark is skipped.
    const std::vector<Case> cases = {
        {"{\"reporterId\":\"r\",\"windows\":[]}", "r", 0},
        {"{\"reporterId\":\"\",\"windows\":[]}", "", 0},
        {" \n{\"windows\":[" + window_json() + "],\"reporterId\":\"late\"}\n ", "late", 1},
        {"{\"reporterId\":1,\"reporterId\":\"second\",\"windows\":[]}", "second", 0},
        {"{\"reporterId\":\"r\",\"windows\":5,\"windows\":[" + window_json() + "]}", "r", 1},
        {"{\"reporterId\":\"r\",\"windows\":[" + window_json() + "],\"windows\":[]}", "r", 0},
        {"\xEF\xBB\xBF{\"reporterId\":\"bom\",\"windows\":[]}", "bom", 0},
        // Deep nesting in ignored members is read past, not rejected.
        {"{\"reporterId\":\"r\",\"extra\":" + std::string(200000, '[') + std::string(200000, ']') +
             ",\"windows\":[]}",
         "r", 0},
        {"{\"reporterId\":\"r\",\"windows\":[" + std::string(50000, '[') + std::string(50000, ']') + "," +
             window_json() + "]}",
         "r", 1},
    };
    for (const Case& c : cases) {
        const Report report = accepted(c.body);
        EXPECT_EQ(report.reporter_id, c.reporter) << c.body.substr(0, 120);
        EXPECT_EQ(report.windows.size(), c.windows) << c.body.substr(0, 120);
    }
}

TEST(ParseReport, WindowsNeedFourNumbers) {
    struct Case {
        std::string window;
        bool taken;
    };
    // Number syntax is free: negative, exponent, zero and the largest unsigned 64-bit value all
    // pass, but text, null, booleans and containers do not. With a repeated height the later one
    // decides, so 4 then "4" loses the window while "4" then 4 keeps it.
    const std::vector<Case> cases = {
        {R"({"left":1,"top":2,"width":3,"height":4})", true},
        {R"({"left":-1.5e3,"top":2E1,"width":0,"height":18446744073709551615})", true},
        {R"({"left":1,"top":2,"width":"800","height":4})", false},
        {R"({"left":1,"top":2,"width":3})", false},
        {R"({"left":1,"top":2,"width":3,"height":null})", false},
        {R"({"left":1,"top":2,"width":3,"height":[4]})", false},
        {R"({"left":1,"top":2,"width":3,"height":{"v":4}})", false},
        {R"({"left":1,"top":2,"width":3,"height":true})", false},
        {R"({"left":1,"top":2,"width":3,"height":4,"height":"4"})", false},
        {R"({"left":1,"top":2,"width":3,"height":"4","height":4})", true},
        {R"({"Left":1,"top":2,"width":3,"height":4})", false},
        {R"([1,2,3,4])", false},
        {R"("window")", false},
        {R"(null)", false},
        {R"({})", false},
    };
    for (const Case& c : cases) {
        // The valid window placed after the tested one must survive in both outcomes, which shows
        // that a dropped window does not end the reading of the array.
        const Report report = accepted(report_json({c.window, window_json()}));
        EXPECT_EQ(report.windows.size(), c.taken ? 2u : 1u) << c.window;
    }
}

TEST(ParseReport, NumbersBecomeDoubles) {
    const Report report =
        accepted(report_json({R"({"left":-9007199254740993,"top":1e308,"width":0.1,"height":9007199254740992})"}));
    ASSERT_EQ(report.windows.size(), 1u);
    // The value sent is -(2^53 + 1), which a double cannot hold. It lies halfway between two
    // neighbours and rounds to the even one, -2^53. The height, 2^53 itself, is exact.
    EXPECT_EQ(report.windows[0].left, -9007199254740992.0);
    EXPECT_EQ(report.windows[0].top, 1e308);
    EXPECT_EQ(report.windows[0].width, 0.1);
    EXPECT_EQ(report.windows[0].height, 9007199254740992.0);
}

TEST(ParseReport, WindowLimitCountsEveryElement) {
    struct Case {
        const char* name;
        std::string windows;
        std::size_t taken;
    };
    const std::string valid = window_json();
    // The limit of 128 applies to the elements read, not to the windows kept. After 100 unusable
    // elements just 28 places are left, so 28 of the 50 valid windows are taken. This bounds the
    // work that a long array of junk can cause.
    const std::vector<Case> cases = {
        {"130 valid windows", repeat(valid, 130), 128},
        {"128 valid windows", repeat(valid, 128), 128},
        {"100 non-objects then 50 valid", repeat("1", 100) + "," + repeat(valid, 50), 28},
        {"100 nested arrays then 50 valid", repeat("[[{}]]", 100) + "," + repeat(valid, 50), 28},
        {"100 invalid objects then 50 valid", repeat("{\"left\":1}", 100) + "," + repeat(valid, 50), 28},
    };
    for (const Case& c : cases) {
        const Report report = accepted("{\"reporterId\":\"r\",\"windows\":[" + c.windows + "]}");
        EXPECT_EQ(report.windows.size(), c.taken) << c.name;
    }
}

TEST(ParseReport, WindowsKeepTheirOrder) {
    const Report report = accepted(report_json({
        R"({"left":1,"top":0,"width":1,"height":1})",
        R"({"left":"x","top":0,"width":1,"height":1})",
        R"({"left":3,"top":0,"width":1,"height":1})",
    }));
    // The middle window is dropped because its left is text; the left values 1 and 3 identify the
    // two that remain and show that they did not change places.
    ASSERT_EQ(report.windows.size(), 2u);
    EXPECT_EQ(report.windows[0].left, 1);
    EXPECT_EQ(report.windows[1].left, 3);
}

TEST(ParseReport, TabsOfAWindow) {
    struct Case {
        std::string tabs;  // JSON of the "tabs" member, or empty for none
        std::vector<std::uint64_t> indexes;
    };
    const std::string tab0 = R"({"index":0})";
    // Tabs follow the same counting rule with a limit of 1000 elements: 10 empty objects use up 10
    // places, so 990 of the 1190 good tabs remain, and 1000 numbers leave no room for the tab
    // behind them. A tabs value that is not an array counts as no tabs, and a tab inside a nested
    // array is not picked up.
    const std::vector<Case> cases = {
        {"", {}},
        {"[]", {}},
        {"null", {}},
        {"{\"index\":0}", {}},
        {"\"tabs\"", {}},
        {"[" + tab0 + ",{\"index\":4}]", {1, 5}},
        {"[1,\"x\",null,[" + tab0 + "]," + tab0 + "]", {1}},
        {"[" + repeat(R"({"index":7})", 1200) + "]", std::vector<std::uint64_t>(1000, 8)},
        {"[" + repeat("{}", 10) + "," + repeat(R"({"index":2})", 1190) + "]", std::vector<std::uint64_t>(990, 3)},
        {"[" + repeat("5", 1000) + "," + tab0 + "]", {}},
    };
    for (const Case& c : cases) {
        const std::string window = c.tabs.empty() ? window_json() : window_json(c.tabs);
        const Report report = accepted(report_json({window}));
        // A wrong tabs value must not cost the window itself.
        ASSERT_EQ(report.windows.size(), 1u) << c.tabs.substr(0, 80);
        std::vector<std::uint64_t> indexes;
        for (const ReportedTab& tab : report.windows[0].tabs) indexes.push_back(tab.index);
        EXPECT_EQ(indexes, c.indexes) << c.tabs.substr(0, 80);
    }
}

TEST(ParseReport, DuplicateTabsMemberReplacesTheEarlierOne) {
    const Report report =
        accepted(report_json({window_json(R"([{"index":0}])", R"(,"tabs":[{"index":5},{"index":6}])")}));
    ASSERT_EQ(report.windows.size(), 1u);
    // The first array held index 0, the second 5 and 6. Two tabs, starting at 5 + 1 = 6, mean that
    // the earlier array was discarded; a merge would have given three.
    ASSERT_EQ(report.windows[0].tabs.size(), 2u);
    EXPECT_EQ(report.windows[0].tabs[0].index, 6u);
}

TEST(ParseTab, FieldRules) {
    // The limit is inclusive: text of exactly this many bytes is kept, and one byte more makes the
    // field fall back to its default.
    const std::string big(max_tab_text_bytes, 't');
    const std::string too_big(max_tab_text_bytes + 1, 't');
    struct Case {
        const char* name;
        std::string tab;
        // nullopt means that the tab as a whole is dropped, which in this table happens for a bad
        // index or a value that is not an object.
        std::optional<ReportedTab> expected;
    };
    // The index must be written as a plain non-negative integer, so 3.0, 1e2 and -0 are refused
    // although their values are whole. Its top is 18446744073709551614, because one is added: that
    // gives 18446744073709551615, the largest 64-bit value, and a start one higher would wrap to
    // 0. For the other fields a wrong type means the default: active is true just for a JSON true,
    // and an empty favicon is treated like an absent one.
    const std::vector<Case> cases = {
        {"index only", R"({"index":0})", ReportedTab{1, false, "", "", std::nullopt}},
        {"all fields", R"({"index":2,"active":true,"title":"T","url":"U","favIconUrl":"F"})",
         ReportedTab{3, true, "T", "U", "F"}},
        {"largest index", R"({"index":18446744073709551614})",
         ReportedTab{18446744073709551615u, false, "", "", std::nullopt}},
        {"index too large", R"({"index":18446744073709551615})", std::nullopt},
        {"index beyond 64 bits", R"({"index":18446744073709551616})", std::nullopt},
        {"index with fraction", R"({"index":3.0})", std::nullopt},
        {"index with exponent", R"({"index":1e2})", std::nullopt},
        {"negative index", R"({"index":-1})", std::nullopt},
        {"minus zero", R"({"index":-0})", std::nullopt},
        {"index as text", R"({"index":"3"})", std::nullopt},
        {"index missing", R"({"active":true})", std::nullopt},
        {"index null", R"({"index":null})", std::nullopt},
        {"not an object", R"([0])", std::nullopt},
        {"active 1", R"({"index":0,"active":1})", ReportedTab{1, false, "", "", std::nullopt}},
        {"active text", R"({"index":0,"active":"true"})", ReportedTab{1, false, "", "", std::nullopt}},
        {"active false", R"({"index":0,"active":false})", ReportedTab{1, false, "", "", std::nullopt}},
        {"wrong types fall back", R"({"index":0,"title":5,"url":["u"],"favIconUrl":{}})",
         ReportedTab{1, false, "", "", std::nullopt}},
        {"empty favicon", R"({"index":0,"favIconUrl":""})", ReportedTab{1, false, "", "", std::nullopt}},
        {"title at the limit", R"({"index":0,"title":")" + big + "\"}", ReportedTab{1, false, big, "", std::nullopt}},
        {"title over the limit", R"({"index":0,"title":")" + too_big + "\"}",
         ReportedTab{1, false, "", "", std::nullopt}},
        {"url over the limit", R"({"index":0,"url":")" + too_big + "\"}", ReportedTab{1, false, "", "", std::nullopt}},
        {"favicon over the limit", R"({"index":0,"favIconUrl":")" + too_big + "\"}",
         ReportedTab{1, false, "", "", std::nullopt}},
        {"favicon at the limit", R"({"index":0,"favIconUrl":")" + big + "\"}", ReportedTab{1, false, "", "", big}},
        {"last duplicate counts", R"({"index":0,"index":4,"active":true,"active":0})",
         ReportedTab{5, false, "", "", std::nullopt}},
        {"deep value in a field", R"({"index":0,"title":)" + std::string(1000, '[') + std::string(1000, ']') + "}",
         ReportedTab{1, false, "", "", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same rules hold whether the tab is read alone or inside a report.
        EXPECT_EQ(parse_tab(json::parse(c.tab)), c.expected);
        // Reads the tab as part of a body this time, so streaming through parse_report has to
        // agree with reading a finished JSON value through parse_tab.
        const Report report = accepted(report_json({window_json("[" + c.tab + "]")}));
        ASSERT_EQ(report.windows.size(), 1u);
        // A dropped tab shows as an empty list in the report; mapping that to nullopt makes it
        // comparable with the result of parse_tab.
        const std::optional<ReportedTab> in_report =
            report.windows[0].tabs.empty() ? std::nullopt : std::optional(report.windows[0].tabs[0]);
        EXPECT_EQ(in_report, c.expected);
    }
}

TEST(ParseTab, EscapedTitleOverTheLimitAfterDecoding) {
    // 99,999 bytes plus a two-byte character: 100,001 bytes once decoded.
    const std::string tab = R"({"index":0,"title":")" + std::string(max_tab_text_bytes - 1, 'a') + "\\u00e9\"}";
    const Report report = accepted(report_json({window_json("[" + tab + "]")}));
    ASSERT_EQ(report.windows.size(), 1u);
    ASSERT_EQ(report.windows[0].tabs.size(), 1u);
    // The limit counts bytes of decoded text, not characters: counted in characters the title
    // would be 100,000 long and would pass. The tab stays in the report and loses just its title.
    EXPECT_EQ(report.windows[0].tabs[0].title, "");
}

TEST(ParseReport, HostileBodiesAreBounded) {
    // Large bodies stay within what the endpoint reads (4 MiB) and never crash.
    // Each is parsed once: under a sanitizer a parse of megabytes is slow.
    struct Case {
        const char* name;
        std::string body;
        // Left empty, this accepts either outcome, and the case then checks just the general
        // bounds in the loop.
        std::optional<std::string> reason;  // the refusal expected, if one is
        bool empty_report = false;          // accepted, with no window kept
    };
    // The balanced arrays are valid JSON, so they get as far as the reporterId check, while the
    // unterminated ones fail as JSON. The million empty objects form a valid array of useless
    // windows, hence a report with none. The s suffix on the last body keeps the text behind the
    // nul byte; converting a plain literal to a string would stop there.
    const std::vector<Case> cases = {
        {"deep arrays", std::string(2'000'000, '[') + std::string(2'000'000, ']'), "missing \"reporterId\""},
        {"deep objects", repeat("{\"a\":", 400'000) + "1" + std::string(400'000, '}'), {}},
        {"deep unterminated", std::string(4'000'000, '['), "invalid JSON"},
        {"many tiny windows", report_json({repeat("{}", 1'000'000)}), std::nullopt, true},
        {"huge reporter", "{\"reporterId\":\"" + std::string(4'000'000, 'r') + "\",\"windows\":[]}", {}},
        {"nul bytes", "{\"reporterId\":\"r\"\0,\"windows\":[]}"s, {}},
    };
    for (const Case& c : cases) {
        const ParseResult result = parse_report(c.body);
        if (const Report* report = std::get_if<Report>(&result)) {
            // Whatever the body held, an accepted report stays within the window limit.
            EXPECT_LE(report->windows.size(), max_windows) << c.name;
        } else {
            // A refusal has to carry a reason, even where the table does not fix which one.
            EXPECT_FALSE(std::get<std::string>(result).empty()) << c.name;
        }
        if (c.reason) {
            EXPECT_EQ(reason_of(result), *c.reason) << c.name;
        }
        if (c.empty_report) {
            // Must stop the test on a refusal, since std::get on the next line would throw for the
            // wrong alternative.
            ASSERT_TRUE(std::holds_alternative<Report>(result)) << c.name;
            EXPECT_TRUE(std::get<Report>(result).windows.empty()) << c.name;
        }
    }
}

}  // namespace
}  // namespace switcher_core::extension_report
