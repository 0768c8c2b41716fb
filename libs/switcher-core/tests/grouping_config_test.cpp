/*
 * Pins the JSON form of GroupingConfig: the exact text the writer gives, the forms the readers
 * take and the messages for the forms they refuse. A config comes back either straight from text
 * or from an nlohmann value parsed beforehand, and both ways are held to the same result wherever
 * the parsed value still shows what the text said. The accept and reject tests are tables, so a
 * new form is a new row.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "switcher_core/json_read.hpp"
#include "switcher_core/raw.hpp"

namespace switcher_core::raw {
namespace {

using json_read::JsonReadError;

// The arguments stand in the order in which the writer emits the keys, which is also the order of
// the array form. Each option has its own enum type, so two swapped arguments do not compile.
GroupingConfig make(ApplicationGrouping a, ProfileGrouping p, MinimizedWindows m, SpaceGrouping s, RememberLast r,
                    SearchLayout l) {
    return GroupingConfig{a, p, m, s, r, l};
}

constexpr auto kGrouped = ApplicationGrouping::Grouped;
constexpr auto kUngrouped = ApplicationGrouping::Ungrouped;

// Compares whole strings, so key order and the absence of white space are pinned as well. Options
// at their default are written out and not left off.
TEST(GroupingConfigJson, DefaultAndCompactForm) {
    const GroupingConfig defaults;
    EXPECT_EQ(defaults, make(kGrouped, ProfileGrouping::Grouped, MinimizedWindows::Collapse, SpaceGrouping::Off,
                             RememberLast::LastApp, SearchLayout::MatchSwitcher));
    EXPECT_EQ(grouping_config_to_json_text(defaults),
              R"({"application_grouping":"Grouped","profile_grouping":"Grouped","minimized_windows":"Collapse",)"
              R"("space_grouping":"Off","remember_last":"LastApp","search_layout":"MatchSwitcher"})");
    // Differs from the defaults in all six options, so a writer that skipped an option or printed
    // its default would be caught here.
    const GroupingConfig other = make(kUngrouped, ProfileGrouping::MiddleLayer, MinimizedWindows::AlwaysHide,
                                      SpaceGrouping::ShowAsSpace, RememberLast::LastWindow, SearchLayout::List);
    EXPECT_EQ(grouping_config_to_json_text(other),
              R"({"application_grouping":"Ungrouped","profile_grouping":"MiddleLayer",)"
              R"("minimized_windows":"AlwaysHide","space_grouping":"ShowAsSpace","remember_last":"LastWindow",)"
              R"("search_layout":"List"})");
    // The nlohmann conversion keeps the same key order.
    const nlohmann::ordered_json j = other;
    // An ordered_json is needed for this: it keeps insertion order, while a plain nlohmann::json
    // sorts its keys and would put minimized_windows ahead of profile_grouping. dump() without an
    // indent gives the compact form.
    EXPECT_EQ(j.dump(), grouping_config_to_json_text(other));
}

// Walks the full product of the listed values, 2 * 3 * 3 * 3 * 2 * 3 = 324 configs, each read back
// in three ways. The lists are written by hand, so a new enum value is not covered until it is
// added to its loop.
TEST(GroupingConfigJson, EveryValueRoundTrips) {
    for (auto a : {kGrouped, kUngrouped})
        for (auto p : {ProfileGrouping::Grouped, ProfileGrouping::SeparateApps, ProfileGrouping::MiddleLayer})
            for (auto m : {MinimizedWindows::AlwaysShow, MinimizedWindows::AlwaysHide, MinimizedWindows::Collapse})
                for (auto s : {SpaceGrouping::Off, SpaceGrouping::Cluster, SpaceGrouping::ShowAsSpace})
                    for (auto r : {RememberLast::LastApp, RememberLast::LastWindow})
                        for (auto l : {SearchLayout::MatchSwitcher, SearchLayout::Flat, SearchLayout::List}) {
                            const GroupingConfig config = make(a, p, m, s, r, l);
                            const std::string text = grouping_config_to_json_text(config);
                            EXPECT_EQ(grouping_config_from_json_text(text), config) << text;
                            // Parsing into a plain nlohmann::json sorts the keys, so this reader
                            // gets them in another order than the text had and has to go by name.
                            EXPECT_EQ(grouping_config_from_json(nlohmann::json::parse(text)), config) << text;
                            // Goes through nlohmann's own get<>() conversion, and from an
                            // ordered_json, which is a different type from the plain json above.
                            EXPECT_EQ(nlohmann::ordered_json::parse(text).get<GroupingConfig>(), config) << text;
                        }
}

// Names are the exact enumerator spellings in a fixed order. The lookup by name is sensitive to
// letter case and reports no match as nullopt instead of throwing.
TEST(GroupingConfigJson, VariantNames) {
    EXPECT_EQ(variant_name(ProfileGrouping::SeparateApps), "SeparateApps");
    EXPECT_EQ(variant_name(SearchLayout::MatchSwitcher), "MatchSwitcher");
    EXPECT_EQ(variant_names<SpaceGrouping>().size(), 3u);
    EXPECT_EQ(variant_names<SpaceGrouping>()[2], "ShowAsSpace");
    EXPECT_EQ(variant_from_name<MinimizedWindows>("AlwaysHide"), MinimizedWindows::AlwaysHide);
    EXPECT_EQ(variant_from_name<MinimizedWindows>("alwayshide"), std::nullopt);
    EXPECT_EQ(variant_from_name<RememberLast>("LastWindow"), RememberLast::LastWindow);
}

struct AcceptCase {
    const char* name;
    std::string text;
    GroupingConfig expected;
};

TEST(GroupingConfigJson, AcceptedForms) {
    using enum MinimizedWindows;
    // 600 arrays nested in each other and closed again in full, so the text is valid JSON. The
    // reader has to get past such a value under an unknown key without running into a depth limit.
    const std::string deep_unknown = std::string(600, '[') + std::string(600, ']');
    const std::vector<AcceptCase> cases = {
        {"two required keys, the rest take first variants",
         R"({"profile_grouping":"MiddleLayer","minimized_windows":"AlwaysHide"})",
         make(kGrouped, ProfileGrouping::MiddleLayer, AlwaysHide, SpaceGrouping::Off, RememberLast::LastApp,
              SearchLayout::MatchSwitcher)},
        {"keys in any order",
         R"({"search_layout":"List","remember_last":"LastWindow","space_grouping":"ShowAsSpace",)"
         R"("minimized_windows":"AlwaysShow","profile_grouping":"SeparateApps","application_grouping":"Ungrouped"})",
         make(kUngrouped, ProfileGrouping::SeparateApps, AlwaysShow, SpaceGrouping::ShowAsSpace,
              RememberLast::LastWindow, SearchLayout::List)},
        {"variant as an object with a null value",
         R"({"application_grouping":{"Ungrouped":null},"profile_grouping":"Grouped","minimized_windows":{"Collapse":null}})",
         make(kUngrouped, ProfileGrouping::Grouped, Collapse, SpaceGrouping::Off, RememberLast::LastApp,
              SearchLayout::MatchSwitcher)},
        {"unknown keys are ignored, whatever they hold",
         R"({"future":[1,{"a":{"b":2}}],"profile_grouping":"Grouped","extra":null,"minimized_windows":"Collapse"})",
         GroupingConfig{}},
        {"an unknown key may repeat",
         R"({"x":1,"x":2,"profile_grouping":"Grouped","minimized_windows":"Collapse"})", GroupingConfig{}},
        {"deep nesting inside an unknown key",
         R"({"x":)" + deep_unknown + R"(,"profile_grouping":"Grouped","minimized_windows":"Collapse"})",
         GroupingConfig{}},
        {"escaped key names",
         R"({"profile\u005fgrouping":"Grouped","minimized_windows":"Coll\u0061pse"})", GroupingConfig{}},
        {"white space around tokens",
         " \n{ \"profile_grouping\" :\t\"Grouped\" , \"minimized_windows\" : \"AlwaysShow\" }\r\n",
         make(kGrouped, ProfileGrouping::Grouped, AlwaysShow, SpaceGrouping::Off, RememberLast::LastApp,
              SearchLayout::MatchSwitcher)},
        {"array of three", R"(["Ungrouped","SeparateApps","Collapse"])",
         make(kUngrouped, ProfileGrouping::SeparateApps, Collapse, SpaceGrouping::Off, RememberLast::LastApp,
              SearchLayout::MatchSwitcher)},
        {"array of five", R"(["Grouped","Grouped","AlwaysHide","Cluster","LastWindow"])",
         make(kGrouped, ProfileGrouping::Grouped, AlwaysHide, SpaceGrouping::Cluster, RememberLast::LastWindow,
              SearchLayout::MatchSwitcher)},
        {"array of six with object forms",
         R"(["Grouped",{"MiddleLayer":null},"AlwaysShow","ShowAsSpace","LastApp",{"Flat":null}])",
         make(kGrouped, ProfileGrouping::MiddleLayer, AlwaysShow, SpaceGrouping::ShowAsSpace, RememberLast::LastApp,
              SearchLayout::Flat)},
    };
    for (const AcceptCase& c : cases) {
        // The try block sits inside the loop, so a form that is refused by mistake is reported
        // under its name and the rows after it still run.
        try {
            EXPECT_EQ(grouping_config_from_json_text(c.text), c.expected) << c.name;
            EXPECT_EQ(grouping_config_from_json(nlohmann::json::parse(c.text)), c.expected) << c.name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

struct RejectCase {
    const char* name;
    std::string text;
    std::string error;  // exact text, or a prefix when it ends in "..."
    // Set to false for two kinds of row. With a repeated key, the parsed value holds the key once,
    // so the fault is gone; with text that is not valid JSON, the parse itself throws an nlohmann
    // exception and not a JsonReadError.
    bool parsed_value_too = true;  // a parsed value shows the same fault
};

// Builds an object whose two required keys are valid, so that a refusal can come from the given
// fragment alone. The fragment must be empty or end with a comma; the empty one gives an object
// that would be accepted by itself.
std::string required(const std::string& before) {
    return "{" + before + R"("profile_grouping":"Grouped","minimized_windows":"Collapse"})";
}

TEST(GroupingConfigJson, RejectedForms) {
    // Some rows fix which fault is reported: an empty object names profile_grouping, although
    // minimized_windows is missing too. A known key may not repeat even with an equal value,
    // unlike an unknown one. Lengths 2 and 7 sit just outside the allowed 3 to 6. The value 1e999
    // is too large for a double, so its text is refused although the key is unknown.
    const std::vector<RejectCase> cases = {
        {"empty object fails on profile_grouping first", "{}", R"(missing field "profile_grouping")"},
        {"missing minimized_windows", R"({"profile_grouping":"Grouped"})", R"(missing field "minimized_windows")"},
        {"all other keys present but minimized_windows",
         R"({"application_grouping":"Grouped","profile_grouping":"Grouped","space_grouping":"Off",)"
         R"("remember_last":"LastApp","search_layout":"MatchSwitcher"})",
         R"(missing field "minimized_windows")"},
        {"only minimized_windows", R"({"minimized_windows":"Collapse"})", R"(missing field "profile_grouping")"},
        {"variant in other letter case", required(R"("application_grouping":"grouped",)"),
         R"(invalid value for "application_grouping": unknown variant "grouped", expected "Grouped" or "Ungrouped")"},
        {"unknown variant lists the names", R"({"profile_grouping":"Split","minimized_windows":"Collapse"})",
         R"(invalid value for "profile_grouping": unknown variant "Split", expected "Grouped", "SeparateApps" or "MiddleLayer")"},
        {"unknown variant in object form", required(R"("space_grouping":{"Spaces":null},)"),
         R"(invalid value for "space_grouping": unknown variant "Spaces", expected "Off", "Cluster" or "ShowAsSpace")"},
        {"object form with a value", required(R"("application_grouping":{"Ungrouped":1},)"),
         R"(invalid value for "application_grouping": variant "Ungrouped" takes no value, expected null, got a number)"},
        {"object form without a key", required(R"("application_grouping":{},)"),
         R"(invalid value for "application_grouping": expected an object with exactly one key, got 0 keys)"},
        {"object form with two keys", required(R"("application_grouping":{"Ungrouped":null,"Grouped":null},)"),
         R"(invalid value for "application_grouping": expected an object with exactly one key, got 2 keys)"},
        {"object form with a repeated key", required(R"("application_grouping":{"Ungrouped":null,"Ungrouped":null},)"),
         R"(invalid value for "application_grouping": expected an object with exactly one key, got 2 keys)", false},
        {"null value", required(R"("remember_last":null,)"),
         R"(invalid value for "remember_last": expected a variant name as a string, got null)"},
        {"number value", required(R"("search_layout":2,)"),
         R"(invalid value for "search_layout": expected a variant name as a string, got a number)"},
        {"array value", required(R"("search_layout":["Flat"],)"),
         R"(invalid value for "search_layout": expected a variant name as a string, got an array)"},
        {"duplicate key", R"({"profile_grouping":"Grouped","profile_grouping":"Grouped","minimized_windows":"Collapse"})",
         R"(duplicate field "profile_grouping")", false},
        {"duplicate optional key", required(R"("space_grouping":"Off","space_grouping":"Cluster",)"),
         R"(duplicate field "space_grouping")", false},
        {"empty array", "[]", "invalid length 0, expected struct GroupingConfig as an array of 3 to 6 elements"},
        {"array of two", R"(["Grouped","Grouped"])",
         "invalid length 2, expected struct GroupingConfig as an array of 3 to 6 elements"},
        {"array of seven", R"(["Grouped","Grouped","Collapse","Off","LastApp","List","List"])",
         "invalid length 7, expected struct GroupingConfig as an array of 3 to 6 elements"},
        {"bad array element", R"(["Grouped","Nope","Collapse"])",
         R"(invalid value for "profile_grouping": unknown variant "Nope", expected "Grouped", "SeparateApps" or "MiddleLayer")"},
        {"string", R"("Grouped")", "invalid type: a string, expected struct GroupingConfig"},
        {"null", "null", "invalid type: null, expected struct GroupingConfig"},
        {"number", "3", "invalid type: a number, expected struct GroupingConfig"},
        {"boolean", "true", "invalid type: a boolean, expected struct GroupingConfig"},
        {"truncated text", R"({"profile_grouping":"Grouped")", "invalid JSON: ...", false},
        {"trailing text", required("") + " x", "invalid JSON: ...", false},
        {"empty text", "", "invalid JSON: ...", false},
        {"ill-formed UTF-8", required(R"("x":")" + std::string("\xFF") + R"(",)"), "invalid JSON: ...", false},
        {"number out of range", required(R"("x":1e999,)"), "invalid JSON: ...", false},
    };
    for (const RejectCase& c : cases) {
        // Runs one reader, passed as a callable, and demands a JsonReadError. An exception of
        // another type is not caught here: it leaves the test body, GoogleTest reports a failure,
        // and the remaining rows do not run.
        auto check = [&](auto&& read, const char* how) {
            try {
                const GroupingConfig config = read();
                ADD_FAILURE() << c.name << " (" << how << "): accepted as "
                              << grouping_config_to_json_text(config);
            } catch (const JsonReadError& e) {
                const std::string message = e.what();
                // The dots mark a prefix: "invalid JSON: ..." loses three characters, and the
                // message must start with the remaining 14, the last space included. What follows
                // is left open.
                if (c.error.ends_with("..."))
                    EXPECT_TRUE(message.starts_with(c.error.substr(0, c.error.size() - 3)))
                        << c.name << " (" << how << "): " << message;
                else
                    EXPECT_EQ(message, c.error) << c.name << " (" << how << ")";
            }
        };
        check([&] { return grouping_config_from_json_text(c.text); }, "text");
        if (c.parsed_value_too)
            check([&] { return grouping_config_from_json(nlohmann::json::parse(c.text)); }, "value");
    }
}

}  // namespace
}  // namespace switcher_core::raw
