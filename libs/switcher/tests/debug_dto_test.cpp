/*
 * Pins the exact JSON text of the debug snapshot, including key order, nulls and the replacement
 * of invalid UTF-8. Two sample applications are turned into DTOs with a map of profile classifiers
 * keyed by application id, then placed both in the windows list and under a space. A separate
 * table covers the conversion of clock times to whole milliseconds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "fixture.hpp"
#include "switcher/dto.hpp"

namespace switcher::dto {
namespace {

using namespace switcher::testing;
using switcher_core::raw::ProfileClassifiers;
using switcher_core::raw::ProfileInfo;
using switcher_core::raw::RawApp;
using switcher_core::raw::RawWindow;

// Windows whose title mentions work belong to the "Work" profile.
class TitleClassifier : public switcher_core::raw::ProfileClassifier {
public:
    std::optional<ProfileInfo> classify(const RawWindow& window) const override {
        // The search is case-sensitive. Without a match the window has no profile, which the
        // snapshot writes as null.
        if (window.title.find("Work") == std::string::npos) return std::nullopt;
        return ProfileInfo{"Profile 1", "Work", png()};
    }
};

// One window with bounds and one minimized without, so both values of `minimized` and `hasBounds`
// appear in the output.
RawApp browser() {
    RawApp app;
    app.id = "com.google.Chrome";
    app.display_name = "Google Chrome";
    app.icon = png();
    RawWindow work;
    work.id = "101";
    work.title = "Work mail";
    work.bounds = switcher_core::raw::Rect{0, 0, 800, 600};
    RawWindow home;
    home.id = "102";
    home.title = "Home";
    home.minimized = true;
    app.windows = {work, home};
    return app;
}

RawApp notes() {
    RawApp app;
    app.id = "com.example.notes";
    // 0xFF can never occur in valid UTF-8. The JSON must carry U+FFFD in its place, the bytes EF
    // BF BD.
    app.display_name = "Notes\xFF";
    RawWindow w;
    w.id = "ax:9:0";
    w.title = "Work list";  // no classifier for this application
    app.windows = {w};
    return app;
}

TEST(DebugSnapshot, AnswerByteForByte) {
    ProfileClassifiers classifiers;
    // The key is the application id, so the "Work list" window of the notes application stays
    // without a profile although its title would match.
    classifiers.emplace("com.google.Chrome", std::make_unique<TitleClassifier>());
    DebugSnapshotDto dto;
    dto.generated_at_unix_ms = 1'700'000'000'123;
    dto.windows_mode_apps = {raw_app_to_debug_dto(browser(), classifiers), raw_app_to_debug_dto(notes(), classifiers)};
    // The second space has no applications and must appear with an empty array, not be dropped.
    dto.spaces = {{"7", "User", {raw_app_to_debug_dto(notes(), classifiers)}}, {"9", "Unknown(-1)", {}}};
    dto.grouping_config.search_layout = switcher_core::raw::SearchLayout::List;

    const std::string chrome =
        R"({"id":"com.google.Chrome","displayName":"Google Chrome","appIcon":"data:image/png;base64,iVBORw0KGgo=",)"
        R"("windows":[{"id":"101","title":"Work mail","minimized":false,"hasBounds":true,"resolvedProfile":"Work"},)"
        R"({"id":"102","title":"Home","minimized":true,"hasBounds":false,"resolvedProfile":null}]})";
    // An ordinary literal, because a raw one would keep the \x escapes as text.
    const std::string notes_json =
        "{\"id\":\"com.example.notes\",\"displayName\":\"Notes\xEF\xBF\xBD\",\"appIcon\":null,"
        R"("windows":[{"id":"ax:9:0","title":"Work list","minimized":false,"hasBounds":false,"resolvedProfile":null}]})";
    // The grouping configuration is written by its own function on both sides, so this checks
    // where it is placed and not its content. The x delimiter is needed because the text contains
    // )" after Unknown(-1, which would end a plain raw literal.
    EXPECT_EQ(to_json_text(dto),
              R"({"generatedAtUnixMs":1700000000123,"windowsModeApps":[)" + chrome + "," + notes_json +
                  R"(],"spaces":[{"id":"7","kind":"User","apps":[)" + notes_json +
                  R"x(]},{"id":"9","kind":"Unknown(-1)","apps":[]}],"groupingConfig":)x" +
                  switcher_core::raw::grouping_config_to_json_text(dto.grouping_config) + "}");
}

TEST(DebugSnapshot, IndentedFormKeepsTheKeys) {
    // ordered_json keeps the keys in the order they were added; the plain json type would sort
    // them. By default dump throws on invalid UTF-8, so the name must be repaired during the
    // conversion.
    const nlohmann::ordered_json app = raw_app_to_debug_dto(notes(), {});
    EXPECT_EQ(app.dump(2), "{\n  \"id\": \"com.example.notes\",\n  \"displayName\": \"Notes\xEF\xBF\xBD\",\n"
                           "  \"appIcon\": null,\n  \"windows\": [\n    {\n      \"id\": \"ax:9:0\",\n"
                           "      \"title\": \"Work list\",\n      \"minimized\": false,\n      \"hasBounds\": false,\n"
                           "      \"resolvedProfile\": null\n    }\n  ]\n}");
}

TEST(DebugSnapshot, MillisecondsSinceTheEpoch) {
    using namespace std::chrono;
    struct Case {
        nanoseconds since_epoch;
        std::uint64_t ms;
    };
    // The result is unsigned, so times before 1970 are held at 0 and do not wrap round to huge
    // values.
    const Case cases[] = {
        {nanoseconds(0), 0},
        {seconds(1) + milliseconds(500), 1500},
        {nanoseconds(1'999'999), 1},  // cut, not rounded
        {seconds(1'700'000'000) + nanoseconds(123'456'789), 1'700'000'000'123},
        {nanoseconds(-1), 0},  // a clock before 1970
        {-seconds(86400), 0},
    };
    for (const Case& c : cases) {
        // The system clock's tick may be coarser than a nanosecond, so the cast is explicit. In
        // microseconds 1'999'999 ns becomes 1999, which still gives 1 ms.
        EXPECT_EQ(unix_millis(system_clock::time_point(duration_cast<system_clock::duration>(c.since_epoch))), c.ms)
            << c.since_epoch.count();
    }
}

}  // namespace
}  // namespace switcher::dto
