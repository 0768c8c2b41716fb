// Snapshots of entries with arbitrary texts: the payload is always valid
// JSON whose texts read back as the repaired input, and the dump never throws.

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "switcher/dto.hpp"
#include "switcher/state_dump.hpp"
#include "switcher_core/entry.hpp"
#include "switcher_core/state.hpp"
#include "switcher_core/text.hpp"

using namespace switcher_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    // Integer division leaves the remainder to the query: 11 bytes split into 3, 3 and 5. A cut
    // may fall inside a multi-byte character, so even valid input can give broken texts.
    const std::string_view id = all.substr(0, size / 3);
    const std::string_view label = all.substr(size / 3, size / 3);
    const std::string_view query = all.substr(2 * (size / 3));

    entry::Leaf leaf{std::string(id), std::string(label), image_ref::ImageRef()};
    leaf.app_icon = image_ref::ImageRef::bytes(std::vector<std::uint8_t>(data, data + size));
    state::SwitcherState state({entry::Group(std::string(label), std::string(query), image_ref::ImageRef(), {leaf})});
    state.search = std::string(query);
    switcher::dto::IconCache icons;
    switcher::dto::SwitcherStateDto dto =
        switcher::dto::state_to_dto(state, icons, switcher::dto::PreviewState::unavailable()).dto;
    // Texts put in by hand reach the writer unrepaired.
    dto.rows.at(0).entries.at(0).label = std::string(label);

    const std::string text = switcher::dto::to_json_text(dto);
    // This check comes first because parse throws on malformed text.
    if (!nlohmann::json::accept(text)) std::abort();
    const nlohmann::json parsed = nlohmann::json::parse(text);
    // The expected side is repaired because the raw query may not be valid UTF-8, while a parsed
    // JSON string always is.
    if (parsed["searchQuery"] != text::sanitize_utf8(query)) std::abort();
    // This is the label overwritten above, so the repair seen here is the writer's own.
    if (parsed["rows"][0]["entries"][0]["label"] != text::sanitize_utf8(label)) std::abort();
    // The leaf's id is expected in the second row, so the state has to yield at least two.
    if (parsed["rows"][1]["entries"][0]["id"] != text::sanitize_utf8(id)) std::abort();
    if (!nlohmann::json::accept(switcher::state_dump::dump_text(dto))) std::abort();
    return 0;
}
