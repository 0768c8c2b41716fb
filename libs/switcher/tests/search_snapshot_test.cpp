// The snapshots a search sends, pinned byte for byte in every layout: a
// session types, corrects and moves through a small tree with browser tabs,
// a Space, a minimized group, awkward labels and the settings entry, and each
// payload (with the icons it still owes) must stay exactly as recorded in
// data/search_snapshots.txt. Faster search or snapshot code must not change
// a byte of what the pages receive.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "switcher/dto.hpp"
#include "switcher_core/entry.hpp"
#include "switcher_core/state.hpp"

namespace switcher::dto {
namespace {

using namespace switcher::testing;
using switcher_core::entry::Entry;
using switcher_core::entry::EntryId;
using switcher_core::entry::Group;
using switcher_core::entry::Leaf;
using switcher_core::raw::SearchLayout;
using switcher_core::state::SwitcherState;
using switcher_core::tabs::TabMap;

Leaf window(std::string id, std::string label, ImageRef icon, ImageRef badge) {
    Leaf leaf(std::move(id), std::move(label), std::move(icon));
    leaf.app_icon = std::move(badge);
    return leaf;
}

std::vector<Entry> scene() {
    const ImageRef app = png();
    const ImageRef other = gif();
    Group browser("com.example.browser", "Browser", app,
                  {window("501", "Inbox - Mail", ImageRef(), app), window("502", "Docs", other, app)});
    Leaf draft = window("601", "Draft \"Q3\"\n", ImageRef(), other);
    draft.minimized = true;
    Group minimized("com.example.mail::minimized", "Minimized", ImageRef(),
                    {window("602", "Old draft", ImageRef(), other)});
    minimized.is_minimized_group = true;
    Group mail("com.example.mail", "Mail", other, {draft, minimized});
    Group space("space::2", "Desktop 2", ImageRef(), {window("701", "Alpha on two", app, app)});
    space.is_space = true;
    Leaf broken = window("801", "Caf\xC3 menu\t(old)", ImageRef(), ImageRef());
    broken.space_cluster_start = true;
    return {browser, mail, Leaf("com.example.notes", "Notes", ImageRef()), space, broken,
            switcher_core::entry::settings_entry()};
}

TabMap tabs() {
    Leaf alpha("tab::com.example.browser::1::1", "Alpha tab", png());
    alpha.app_icon = gif();
    Leaf beta("tab::com.example.browser::1::2", "Beta \\ docs", ImageRef());
    beta.app_icon = png();
    TabMap map;
    map[EntryId("501")] = {alpha, beta};
    return map;
}

// One step of the session: a query to search, or a move.
struct Step {
    enum Kind { Query, Next, SelectSecond } kind;
    std::string query;
};

const char* layout_name(SearchLayout layout) {
    switch (layout) {
        case SearchLayout::MatchSwitcher: return "MatchSwitcher";
        case SearchLayout::Flat: return "Flat";
        case SearchLayout::List: return "List";
    }
    return "?";
}

// Every payload of the session in each layout, with the ids whose icon is
// still missing after it, as the recorded file holds them.
std::string session_transcript() {
    const std::vector<Step> steps = {
        {Step::Query, "a"},   {Step::Query, "al"},   {Step::Next, ""},        {Step::Query, "a"},
        {Step::Query, ""},    {Step::SelectSecond, ""}, {Step::Query, "mail dr"}, {Step::Query, "caf"},
        {Step::Query, "zz"},  {Step::Query, "tab"},  {Step::Query, "docs"},
    };
    std::ostringstream out;
    for (SearchLayout layout : {SearchLayout::MatchSwitcher, SearchLayout::Flat, SearchLayout::List}) {
        SwitcherState state(scene());
        state.search_layout = layout;
        state.search_tabs = tabs();
        IconCache icons;
        for (const Step& step : steps) {
            switch (step.kind) {
                case Step::Query:
                    state.search = step.query;
                    state.refresh_search();
                    out << "# " << layout_name(layout) << " query \"" << step.query << "\"\n";
                    break;
                case Step::Next:
                    state.next();
                    out << "# " << layout_name(layout) << " next\n";
                    break;
                case Step::SelectSecond:
                    state.select_at(0, 1);
                    out << "# " << layout_name(layout) << " select 0 1\n";
                    break;
            }
            std::string payload;
            const std::vector<std::string> missing =
                append_state_json(payload, state, icons, PreviewState::unavailable());
            out << "missing:";
            for (const std::string& id : missing) out << ' ' << id;
            out << '\n' << payload << '\n';
        }
    }
    return out.str();
}

// The records and the payload written straight from the session agree byte
// for byte at every step, icons and missing ids included, texts that are not
// UTF-8 too.
TEST(SearchSnapshots, RecordsAndDirectPayloadAgree) {
    for (SearchLayout layout : {SearchLayout::MatchSwitcher, SearchLayout::Flat, SearchLayout::List}) {
        SCOPED_TRACE(layout_name(layout));
        SwitcherState state(scene());
        state.search_layout = layout;
        state.search_tabs = tabs();
        IconCache by_records;
        IconCache direct;
        for (const char* query : {"a", "\xF0\x9F caf", "", "al", "zz", "tab"}) {
            SCOPED_TRACE(query);
            state.search = query;
            state.refresh_search();
            for (int move = 0; move < 3; ++move) {
                const StateDtoResult records = state_to_dto(state, by_records, PreviewState::unavailable());
                std::string payload = "[";
                const std::vector<std::string> missing =
                    append_state_json(payload, state, direct, PreviewState::unavailable());
                EXPECT_EQ(payload, "[" + to_json_text(records.dto));
                EXPECT_EQ(missing, records.missing_icons);
                state.next();
            }
        }
    }
}

TEST(SearchSnapshots, EveryPayloadIsTheRecordedOne) {
    const std::filesystem::path recorded =
        std::filesystem::path(KORVEL_SOURCE_DIR) / "libs/switcher/tests/data/search_snapshots.txt";
    const std::string expected = read_file(recorded);
    ASSERT_FALSE(expected.empty()) << "cannot read " << recorded;
    const std::string actual = session_transcript();
    if (actual == expected) return;

    const std::filesystem::path written = std::filesystem::temp_directory_path() / "search_snapshots.actual.txt";
    write_file(written, actual);
    std::istringstream a(actual);
    std::istringstream e(expected);
    std::string a_line;
    std::string e_line;
    std::string heading;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, a_line));
        const bool more_e = static_cast<bool>(std::getline(e, e_line));
        if (!more_a && !more_e) break;
        if (a_line.starts_with("# ")) heading = a_line;
        if (more_a != more_e || a_line != e_line) {
            ADD_FAILURE() << "line " << line << " after " << heading << "\nexpected: " << e_line
                          << "\nactual:   " << a_line << "\n(whole transcript written to " << written << ")";
            break;
        }
    }
}

}  // namespace
}  // namespace switcher::dto
