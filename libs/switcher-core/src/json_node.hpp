#pragma once

// Reading helpers shared by the JSON readers of this library (not public).

#include <cstddef>
#include <span>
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
    // Array items, or object member values with their keys in `keys`.
    std::vector<std::string> keys;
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

// Reads a variant without payload, written as "Name" or as {"Name": null},
// and returns its index in `names`. Error texts begin with `context`.
std::size_t read_unit_variant(const Node& node, std::span<const std::string_view> names, std::string_view context);

}  // namespace switcher_core::json_read::detail
