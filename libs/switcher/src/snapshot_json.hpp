#pragma once
// The pieces of a snapshot's payload, shared by the writer of the records and
// the writer that goes straight from the session to the text.

#include <cstdint>
#include <string>
#include <string_view>

#include "switcher/dto.hpp"

namespace switcher::dto::snapshot_json {

// One entry as the pages receive it; its texts and icons are borrowed and
// must outlive the call that writes it.
struct EntryView {
    std::uint64_t indent = 0;
    std::string_view id;
    std::string_view label;
    const DataUri* icon = nullptr;
    bool is_group = false;
    bool minimized = false;
    const DataUri* app_icon = nullptr;
    bool is_minimized_group = false;
    bool is_other_group = false;
    bool is_pinned = false;
    bool is_mode_group = false;
    bool is_space = false;
    bool is_space_group = false;
    bool space_cluster_start = false;
};

// `{"entries":[`
void begin_row(std::string& out);
// `{"indent":...}`; texts that are not UTF-8 are repaired on the way.
void append_entry(std::string& out, const EntryView& e);
// `],"selectedIndex":N}`
void end_row(std::string& out, std::uint64_t selected_index);

// `{"rows":[`
void begin_snapshot(std::string& out);
// Everything after the rows, to the closing brace.
void end_snapshot(std::string& out, std::uint64_t depth, bool visible, const PreviewState& preview,
                  const std::string* search_query, bool search_list);

}  // namespace switcher::dto::snapshot_json
