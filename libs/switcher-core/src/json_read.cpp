/*
 * Turns JSON text or a ready nlohmann value into a Node tree cut off at a chosen depth, and reads
 * variant names from such nodes. Text passes through parser events into NodeBuilder, without an
 * nlohmann tree in between, while ready values are walked by convert(). Both follow one depth
 * rule: the root is at depth 0, and a container at the limit keeps its kind but no contents.
 * Failures surface as JsonReadError.
 */
#include "json_node.hpp"

namespace switcher_core::json_read::detail {

namespace {

// Builds a Node tree from parser events, keeping detail only near the top.
class NodeBuilder {
public:
    explicit NodeBuilder(std::size_t detail_depth) : detail_depth_(detail_depth) {}

    using json = nlohmann::json;

    // The parser calls the following methods as it meets each token; returning true lets it go on.
    // Of null, booleans and numbers only the kind is recorded, not the value.
    bool null() { return scalar(Kind::Null); }
    bool boolean(bool) { return scalar(Kind::Boolean); }
    bool number_integer(json::number_integer_t) { return scalar(Kind::Number); }
    bool number_unsigned(json::number_unsigned_t) { return scalar(Kind::Number); }
    bool number_float(json::number_float_t, const json::string_t&) { return scalar(Kind::Number); }
    bool string(json::string_t& value) {
        Node* node = add(Kind::String);
        if (node != nullptr) node->string = std::move(value);
        return true;
    }
    bool binary(json::binary_t&) { return scalar(Kind::Null); }
    bool start_object(std::size_t) { return open(Kind::Object); }
    bool start_array(std::size_t) { return open(Kind::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& key) {
        // At this point depth_ is already the depth of the member's value, so the test matches the
        // one in add(): a key is stored only if its value will be.
        if (depth_ <= detail_depth_) pending_key_ = std::move(key);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // Keeps the message for parse_text(); returning false stops the parser and makes
        // sax_parse() report failure.
        error_ = error.what();
        return false;
    }

    // Moves the tree out, so it can be called once, after parsing has succeeded.
    Node take_root() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    // Adds a value at the current depth; null when it lies below the detail.
    Node* add(Kind kind) {
        if (depth_ > detail_depth_) return nullptr;
        if (depth_ == 0) {
            root_.kind = kind;
            return &root_;
        }
        // At depths 1 to detail_depth_ the enclosing container was pushed by open(), so the stack
        // is not empty here.
        Node* parent = stack_.back();
        Node child;
        child.kind = kind;
        if (parent->kind == Kind::Object) {
            // Key and value are appended together, which keeps `keys` and `items` the same length
            // and in step.
            parent->keys.push_back(std::move(pending_key_));
            pending_key_.clear();
        }
        parent->items.push_back(std::move(child));
        // This pointer dies if the parent's `items` grows. That is harmless for the stack, because
        // a container is popped by close() before its next sibling is added.
        return &parent->items.back();
    }

    bool scalar(Kind kind) {
        add(kind);
        return true;
    }

    bool open(Kind kind) {
        Node* node = add(kind);
        if (node != nullptr) {
            // Only containers within the detail depth get children.
            if (depth_ < detail_depth_) stack_.push_back(node);
        }
        // Dropped containers are counted as well, otherwise their closing events would not
        // balance.
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        // Pops only if the container being closed was pushed. With detail_depth_ 1 and [[1]], the
        // inner array is never pushed: its close leaves depth 1 and stack size 1, so nothing is
        // popped; the outer close leaves 0 against 1 and pops.
        if (!stack_.empty() && stack_.size() > depth_) stack_.pop_back();
        return true;
    }

    std::size_t detail_depth_;
    std::size_t depth_ = 0;       // containers currently open
    std::vector<Node*> stack_;    // open containers that keep their children
    std::string pending_key_;
    Node root_;
    std::string error_;
};

// Serves both json and ordered_json. Members come in the order the value holds them, and
// duplicates in an earlier source text are already gone, unlike in parse_text().
template <class Json>
Node convert(const Json& value, std::size_t depth, std::size_t detail_depth) {
    Node node;
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
        case nlohmann::json::value_t::binary: node.kind = Kind::Null; break;
        case nlohmann::json::value_t::boolean: node.kind = Kind::Boolean; break;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float: node.kind = Kind::Number; break;
        case nlohmann::json::value_t::string:
            node.kind = Kind::String;
            node.string = value.template get_ref<const typename Json::string_t&>();
            break;
        case nlohmann::json::value_t::array:
            node.kind = Kind::Array;
            if (depth < detail_depth)
                for (const auto& item : value) node.items.push_back(convert(item, depth + 1, detail_depth));
            break;
        case nlohmann::json::value_t::object:
            node.kind = Kind::Object;
            if (depth < detail_depth)
                for (const auto& [key, item] : value.items()) {
                    node.keys.push_back(key);
                    node.items.push_back(convert(item, depth + 1, detail_depth));
                }
            break;
    }
    return node;
}

}  // namespace

Node parse_text(std::string_view text, std::size_t detail_depth) {
    NodeBuilder builder(detail_depth);
    // Trailing content after the first value also counts as malformed.
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    if (!ok) throw JsonReadError("invalid JSON: " + builder.error());
    return builder.take_root();
}

Node from_value(const nlohmann::json& value, std::size_t detail_depth) {
    return convert(value, 0, detail_depth);
}

Node from_value(const nlohmann::ordered_json& value, std::size_t detail_depth) {
    return convert(value, 0, detail_depth);
}

std::string_view kind_phrase(Kind kind) {
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Boolean: return "a boolean";
        case Kind::Number: return "a number";
        case Kind::String: return "a string";
        case Kind::Array: return "an array";
        case Kind::Object: return "an object";
    }
    return "a value";
}

std::string quote(std::string_view text) {
    // The replace handler puts a replacement character where the text is not valid UTF-8; the
    // default handler would throw while an error text is being built.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::size_t read_unit_variant(const Node& node, std::span<const std::string_view> names, std::string_view context) {
    auto fail = [&](const std::string& what) { throw JsonReadError(std::string(context) + what); };
    // Returns the position of an exact, case-sensitive match, or throws with the choices listed,
    // as in: expected "A", "B" or "C".
    auto by_name = [&](const std::string& name) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        std::string expected;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) expected += i + 1 == names.size() ? " or " : ", ";
            expected += quote(names[i]);
        }
        fail("unknown variant " + quote(name) + ", expected " + expected);
        // Never reached, since fail() throws; it only gives the lambda a return on each path.
        return names.size();
    };
    if (node.kind == Kind::String) return by_name(node.string);
    if (node.kind != Kind::Object)
        fail("expected a variant name as a string, got " + std::string(kind_phrase(node.kind)));
    // The single member is visible only if the node was read with at least one level of detail
    // below it; otherwise an object arrives here with 0 keys.
    if (node.items.size() != 1)
        fail("expected an object with exactly one key, got " + std::to_string(node.items.size()) + " keys");
    // The name is checked before the payload, so an unknown name is reported first even if its
    // value is also wrong.
    const std::size_t index = by_name(node.keys.front());
    if (node.items.front().kind != Kind::Null)
        fail("variant " + quote(node.keys.front()) + " takes no value, expected null, got " +
             std::string(kind_phrase(node.items.front().kind)));
    return index;
}

}  // namespace switcher_core::json_read::detail
