// Builds the entry tree of a busy desktop (60 applications, 400 windows)
// under every grouping choice. Budget: under 0.5 ms per build.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "switcher_core/build.hpp"

namespace {

using namespace switcher_core;

// Reads the profile from a title ending in " - <profile>", as browsers
// write them; allocates like a real classifier does.
class TitleClassifier : public raw::ProfileClassifier {
public:
    std::optional<raw::ProfileInfo> classify(const raw::RawWindow& window) const override {
        // The last separator counts, so dashes earlier in a title do no harm: "Document 7 -
        // Profile 2" yields "Profile 2" once the three characters of " - " are skipped.
        const auto dash = window.title.rfind(" - ");
        if (dash == std::string::npos) return std::nullopt;
        std::string name = window.title.substr(dash + 3);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. Titles ending in "Untitled" therefore get no profile.
        if (name.rfind("Profile", 0) != 0) return std::nullopt;
        return raw::ProfileInfo{name, name, image_ref::ImageRef::path("/avatars/" + name + ".png")};
    }
};

struct Desktop {
    std::vector<raw::RawApp> apps;
    raw::ProfileClassifiers classifiers;
};

Desktop make_desktop() {
    Desktop d;
    constexpr int app_count = 60;
    constexpr int window_count = 400;
    const auto icon = image_ref::ImageRef::bytes(std::vector<std::uint8_t>(4096, 7));
    for (int a = 0; a < app_count; ++a) {
        raw::RawApp app;
        app.id = "com.example.app" + std::to_string(a);
        app.display_name = "Application " + std::to_string(a);
        app.icon = a % 2 == 0 ? icon : image_ref::ImageRef::path("/Applications/App" + std::to_string(a) + ".icns");
        d.apps.push_back(std::move(app));
        // The id is read back from the list because app was moved from on the line before.
        if (a < 5) d.classifiers[d.apps.back().id] = std::make_unique<TitleClassifier>();
    }
    // Browsers and a few busy applications hold most windows; some have none.
    for (int w = 0; w < window_count; ++w) {
        // Every third window goes to applications 0 to 4, the ones with a classifier. Of the rest,
        // multiples of 7 go to 5 to 14 and the others to w % 50. So window 9 lands in 4, window 7
        // in 12 and window 8 in 8, while applications 50 to 59 stay empty.
        const int a = w % 3 == 0 ? w % 5 : (w % 7 == 0 ? 5 + w % 10 : w % 50);
        raw::RawWindow window;
        window.id = std::to_string(1000 + w);
        window.title = "Document " + std::to_string(w) + " - " +
                       (w % 4 == 0 ? std::string("Untitled") : "Profile " + std::to_string(w % 3 + 1));
        // Every eleventh window has no space, and the others cycle through 1 to 6: window 8 gets
        // space 3.
        window.space_id = w % 11 == 0 ? std::nullopt : std::optional<std::uint64_t>(1 + w % 6);
        window.minimized = w % 9 == 0;
        window.bounds = raw::Rect{0, 0, 800, 600};
        d.apps[static_cast<std::size_t>(a)].windows.push_back(std::move(window));
    }
    return d;
}

// Times build_entries for one configuration. The desktop is made once before the loop, but the
// copy of its application list is made inside it and counts towards the measured time.
void build(benchmark::State& state, raw::GroupingConfig config) {
    const Desktop desktop = make_desktop();
    std::size_t entries = 0;
    for (auto _ : state) {
        // The copy stands for the list the caller hands over.
        std::vector<raw::RawApp> apps = desktop.apps;
        std::vector<entry::Entry> result = build::build_entries(std::move(apps), config, desktop.classifiers);
        entries = result.size();
        // Keeps the compiler from dropping a result that is otherwise read only for its size.
        benchmark::DoNotOptimize(result);
    }
    state.counters["top_level"] = static_cast<double>(entries);
}

// The initializer runs for its side effect: it registers 2 * 3 * 3 * 3 = 54 benchmarks during
// static initialization. The stored bool carries no information.
const bool registered = [] {
    using namespace raw;
    for (auto a : {ApplicationGrouping::Grouped, ApplicationGrouping::Ungrouped})
        for (auto p : {ProfileGrouping::Grouped, ProfileGrouping::SeparateApps, ProfileGrouping::MiddleLayer})
            for (auto m : {MinimizedWindows::AlwaysShow, MinimizedWindows::AlwaysHide, MinimizedWindows::Collapse})
                for (auto s : {SpaceGrouping::Off, SpaceGrouping::Cluster, SpaceGrouping::ShowAsSpace}) {
                    GroupingConfig config;
                    config.application_grouping = a;
                    config.profile_grouping = p;
                    config.minimized_windows = m;
                    config.space_grouping = s;
                    const std::string name = "build_entries/" + std::string(variant_name(a)) + "/" +
                                             std::string(variant_name(p)) + "/" + std::string(variant_name(m)) +
                                             "/" + std::string(variant_name(s));
                    // The configuration is copied into the registered benchmark and handed to
                    // build after the state, so the loop's local may go out of scope.
                    benchmark::RegisterBenchmark(name.c_str(), build, config)->Unit(benchmark::kMicrosecond);
                }
    return true;
}();

}  // namespace
