/*
 * Parses a JSON report of browser windows and tabs without building the whole document.
 * parse_report feeds parser events to ReportReader, which keeps a stack of the containers it reads
 * and a depth counter for those it skips. place decides what each value means at its level, close
 * turns finished windows and tabs into results, and parse_tab checks a tab's fields. The outcome
 * is either the report or a text with the reason for refusing it.
 */
#include "switcher_core/extension_report.hpp"

#include <limits>
#include <utility>

namespace switcher_core::extension_report {

namespace {

using json = nlohmann::json;

// The pointer leads into the object and is good only while that lives unchanged.
const json* member(const json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Missing, of another type and too long all give the same empty result. The limit counts bytes,
// not characters.
std::optional<std::string> bounded_string(const json* value) {
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() > max_tab_text_bytes) {
        return std::nullopt;
    }
    return text;
}

// Reads a report straight from parser events, keeping only what the report
// needs: the members that matter at the levels where they matter, the first
// windows and tabs, and each tab's own fields. Everything else is skipped as
// it streams past, so neither nesting nor size of ignored parts costs memory.
// Duplicate members behave as in a parsed object: the last one counts.
class ReportReader {
public:
    bool null() { return scalar(json(nullptr)); }
    bool boolean(bool value) { return scalar(json(value)); }
    bool number_integer(json::number_integer_t value) { return scalar(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(json(value)); }
    bool number_float(json::number_float_t value, const json::string_t&) { return scalar(json(value)); }
    // Inside a skipped container the text is dropped before a value is built from it.
    bool string(json::string_t& value) {
        if (skip_ > 0) {
            return true;
        }
        return scalar(json(std::move(value)));
    }
    bool binary(json::binary_t&) { return scalar(json(nullptr)); }
    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& name) {
        if (skip_ == 0) {
            stack_.back().key = std::move(name);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    // Moves the collected data out, so it can be called once only. When both members are missing,
    // the reporter id is the reason given.
    ParseResult result() {
        if (!root_is_object_ || !reporter_id_) {
            return std::string(reason_missing_reporter_id);
        }
        if (!windows_present_) {
            return std::string(reason_missing_windows);
        }
        return Report{std::move(*reporter_id_), std::move(windows_)};
    }

private:
    enum class Role { Root, Windows, Window, Tabs, Tab };
    struct Frame {
        Role role;
        std::string key;  // the member being read, in objects
    };

    struct WindowDraft {
        std::optional<double> left, top, width, height;
        std::vector<ReportedTab> tabs;
    };

    static std::optional<double> number(const json& value) {
        if (!value.is_number()) {
            return std::nullopt;
        }
        return value.get<double>();
    }

    // Takes a complete value (a scalar, or the kind of a container that is about
    // to open) and says which role the container gets, if it is read at all.
    std::optional<Role> place(json value) {
        const bool is_array = value.is_array();
        const bool is_object = value.is_object();
        // An empty stack means this is the outermost value; anything but an object is recorded as
        // such and refused later in result.
        if (stack_.empty()) {
            root_is_object_ = is_object;
            return is_object ? std::optional(Role::Root) : std::nullopt;
        }
        Frame& frame = stack_.back();
        switch (frame.role) {
            case Role::Root:
                if (frame.key == "reporterId") {
                    // A later duplicate that is not a string clears an earlier valid id, so the
                    // last one counts here too.
                    reporter_id_ = value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
                } else if (frame.key == "windows") {
                    // Drops what an earlier duplicate collected and restarts the count, even if
                    // this value is no array.
                    windows_.clear();
                    windows_seen_ = 0;
                    windows_present_ = is_array;
                    if (is_array) {
                        return Role::Windows;
                    }
                }
                return std::nullopt;
            case Role::Windows:
                // The count goes up for each element, so values that are not objects use up places
                // as well: a leading null leaves room for max_windows - 1 windows.
                if (windows_seen_++ < max_windows && is_object) {
                    // Without a fresh draft, a window lacking a position would inherit the one
                    // before it.
                    window_ = WindowDraft{};
                    return Role::Window;
                }
                return std::nullopt;
            case Role::Window:
                if (frame.key == "left") {
                    window_.left = number(value);
                } else if (frame.key == "top") {
                    window_.top = number(value);
                } else if (frame.key == "width") {
                    window_.width = number(value);
                } else if (frame.key == "height") {
                    window_.height = number(value);
                } else if (frame.key == "tabs") {
                    // A repeated "tabs" member replaces the earlier list instead of adding to it.
                    window_.tabs.clear();
                    tabs_seen_ = 0;
                    if (is_array) {
                        return Role::Tabs;
                    }
                }
                return std::nullopt;
            case Role::Tabs:
                if (tabs_seen_++ < max_tabs_per_window && is_object) {
                    tab_ = json::object();
                    return Role::Tab;
                }
                return std::nullopt;
            case Role::Tab:
                if (frame.key == "index" || frame.key == "active" || frame.key == "title" || frame.key == "url" ||
                    frame.key == "favIconUrl") {
                    // Containers keep only their kind, which is all the tab rules look at.
                    tab_[frame.key] = std::move(value);
                }
                return std::nullopt;
        }
        return std::nullopt;
    }

    bool scalar(json value) {
        // The role is ignored because a scalar opens nothing.
        if (skip_ == 0) {
            place(std::move(value));
        }
        return true;
    }

    // The first unread container sets the depth to 1 and nested ones add to it. An ignored
    // {"a":[1]} takes it through 1, 2, 1 and back to 0, where reading resumes.
    bool open(json::value_t kind) {
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        if (const std::optional<Role> role = place(json(kind))) {
            stack_.push_back(Frame{*role, {}});
        } else {
            skip_ = 1;
        }
        return true;
    }

    bool close() {
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        const Role role = stack_.back().role;
        stack_.pop_back();
        if (role == Role::Window) {
            // All four numbers are required; a window lacking one is dropped together with its
            // tabs.
            if (window_.left && window_.top && window_.width && window_.height) {
                windows_.push_back(
                    ReportedWindow{*window_.left, *window_.top, *window_.width, *window_.height, std::move(window_.tabs)});
            }
        } else if (role == Role::Tab) {
            // The tab has read all its members by now, so duplicates are settled before the rules
            // apply.
            if (std::optional<ReportedTab> tab = parse_tab(tab_)) {
                window_.tabs.push_back(std::move(*tab));
            }
        }
        return true;
    }

    std::vector<Frame> stack_;  // at most five deep: root, windows, window, tabs, tab
    std::size_t skip_ = 0;      // depth inside a container that is not read
    bool root_is_object_ = false;
    std::optional<std::string> reporter_id_;
    bool windows_present_ = false;
    std::vector<ReportedWindow> windows_;
    std::size_t windows_seen_ = 0;
    WindowDraft window_;
    std::size_t tabs_seen_ = 0;
    json tab_;
};

}  // namespace

// Only a usable index is required. Other fields that are missing or malformed fall back to
// defaults and the tab is kept.
std::optional<ReportedTab> parse_tab(const json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const json* index = member(value, "index");
    // Refuses negative numbers and fractions, and also 4.0, which the parser reads as a
    // floating-point number.
    if (index == nullptr || !index->is_number_unsigned()) {
        return std::nullopt;
    }
    const auto position = index->get<std::uint64_t>();
    // The largest value would wrap to 0 when 1 is added below.
    if (position > std::numeric_limits<std::uint64_t>::max() - 1) {
        return std::nullopt;
    }
    ReportedTab tab;
    // Reported positions count from 0, stored ones from 1: 0 becomes 1.
    tab.index = position + 1;
    const json* active = member(value, "active");
    tab.active = active != nullptr && active->is_boolean() && active->get<bool>();
    tab.title = bounded_string(member(value, "title")).value_or(std::string());
    tab.url = bounded_string(member(value, "url")).value_or(std::string());
    // An empty address counts as no icon, so a stored one is never empty.
    if (auto icon = bounded_string(member(value, "favIconUrl")); icon && !icon->empty()) {
        tab.fav_icon_url = std::move(icon);
    }
    return tab;
}

// The reader's handlers stop the parse only on a syntax error, so false means invalid JSON.
// Content problems show up in result.
ParseResult parse_report(std::string_view body) {
    ReportReader reader;
    if (!json::sax_parse(body.begin(), body.end(), &reader)) {
        return std::string(reason_invalid_json);
    }
    return reader.result();
}

}  // namespace switcher_core::extension_report
