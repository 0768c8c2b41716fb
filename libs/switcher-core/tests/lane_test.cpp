/*
 * Pins the two sets of names a LaneTarget has, the JSON names and the text names, and how a lane
 * is read from JSON. The first test takes each lane through the conversions in both directions;
 * the second checks the object form and the messages for refused input.
 */
#include "switcher_core/lane.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "switcher_core/json_read.hpp"

namespace switcher_core::lane {
namespace {

TEST(LaneTarget, NamesInDeclarationOrder) {
    struct Case {
        LaneTarget lane;
        const char* json;
        const char* text;
    };
    const Case cases[] = {
        {LaneTarget::AppRow, "app_row", "AppRow"},
        {LaneTarget::WindowsLane, "windows_lane", "WindowsLane"},
        {LaneTarget::ProfileLane, "profile_lane", "ProfileLane"},
        {LaneTarget::SpacesLane, "spaces_lane", "SpacesLane"},
        {LaneTarget::ModeSelector, "mode_selector", "ModeSelector"},
    };
    // An ASSERT, because the loop below indexes both lists with one counter. A lane added to
    // all_lane_targets without a row here fails at this line.
    ASSERT_EQ(std::size(cases), all_lane_targets.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Fails when the order changes, even if the set of lanes stays the same.
        EXPECT_EQ(all_lane_targets[i], c.lane);
        EXPECT_EQ(json_name(c.lane), c.json);
        EXPECT_EQ(text_name(c.lane), c.text);
        EXPECT_EQ(lane_from_json_name(c.json), c.lane);
        EXPECT_EQ(lane_from_json_name(c.text), std::nullopt);  // text names are not JSON names
        const nlohmann::json j = c.lane;
        EXPECT_EQ(j.dump(), std::string("\"") + c.json + "\"");
        EXPECT_EQ(j.get<LaneTarget>(), c.lane);
        EXPECT_EQ(lane_target_from_json_text(j.dump()), c.lane);
    }
}

TEST(LaneTarget, ReadingFromJson) {
    EXPECT_EQ(lane_target_from_json_text(R"("app_row")"), LaneTarget::AppRow);
    EXPECT_EQ(lane_target_from_json_text(R"({"spaces_lane":null})"), LaneTarget::SpacesLane);
    EXPECT_EQ(lane_target_from_json(nlohmann::json::parse(R"({"mode_selector":null})")), LaneTarget::ModeSelector);

    struct Reject {
        const char* text;
        const char* error;
    };
    // The message lists the accepted names in declaration order. A repeated key counts as 2 keys,
    // since the text itself is read here and not a parsed value, which would hold the key once.
    const Reject rejects[] = {
        {R"("AppRow")",
         R"(invalid lane: unknown variant "AppRow", expected "app_row", "windows_lane", "profile_lane", "spaces_lane" or "mode_selector")"},
        {R"({"AppRow":null})",
         R"(invalid lane: unknown variant "AppRow", expected "app_row", "windows_lane", "profile_lane", "spaces_lane" or "mode_selector")"},
        {R"({"app_row":1})", R"(invalid lane: variant "app_row" takes no value, expected null, got a number)"},
        {R"({})", "invalid lane: expected an object with exactly one key, got 0 keys"},
        {R"({"app_row":null,"app_row":null})", "invalid lane: expected an object with exactly one key, got 2 keys"},
        {"3", "invalid lane: expected a variant name as a string, got a number"},
        {"null", "invalid lane: expected a variant name as a string, got null"},
        {R"(["app_row"])", "invalid lane: expected a variant name as a string, got an array"},
    };
    for (const Reject& r : rejects) {
        try {
            lane_target_from_json_text(r.text);
            // Reached when nothing was thrown; without it, a text accepted by mistake would let
            // the row pass unnoticed.
            ADD_FAILURE() << r.text << " was accepted";
        } catch (const json_read::JsonReadError& e) {
            EXPECT_STREQ(e.what(), r.error) << r.text;
        }
    }
    EXPECT_THROW(lane_target_from_json_text("\"app_row"), json_read::JsonReadError);
    // A wrong type met inside nlohmann's get<>() has to surface as JsonReadError too, so callers
    // can catch one type either way.
    EXPECT_THROW(nlohmann::json(7).get<LaneTarget>(), json_read::JsonReadError);
}

}  // namespace
}  // namespace switcher_core::lane
