#pragma once

// Reading helpers shared by the JSON readers of this library (not public).

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "switcher_core/json_read.hpp"

namespace switcher_core::json_read::detail {

enum class Kind { Null, Boolean, Number, String, Array, Object };

// What a reader needs of a JSON value: its kind and, down to a chosen
// depth, its string or its members and items. Object members keep their
// text order and their duplicates, which a parsed nlohmann value loses.
struct Node {
    Kind kind = Kind::Null;
    std::string string;
    std::vector<std::pair<std::string, Node>> members;
    std::vector<Node> items;
};

// Parses a JSON text; values deeper than `detail_depth` are dropped and
// containers at that depth keep only their kind, so memory stays small
// whatever the nesting. Throws JsonReadError on malformed text.
Node parse_text(std::string_view text, std::size_t detail_depth);
Node from_value(const nlohmann::json& value, std::size_t detail_depth);
Node from_value(const nlohmann::ordered_json& value, std::size_t detail_depth);

// "a string", "an object", ... for error texts.
std::string_view kind_phrase(Kind kind);

// `"text"` with JSON escapes, for error texts.
std::string quote(std::string_view text);

}  // namespace switcher_core::json_read::detail
