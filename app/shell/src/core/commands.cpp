/*
 * Looks up a named call in a table of handlers and turns the outcome into a reply. A handler reads
 * its arguments through Call, whose getters throw on a bad payload or type, and Router::run turns
 * those throws into rejections. A plain entry runs on the thread that calls handle, while an async
 * entry is packed into a task and handed to the spawner. The mutex covers the entry table and is
 * released before a handler runs.
 */
#include "app_lib/commands.hpp"

#include <cmath>
#include <limits>

#include "app_lib/task_pool.hpp"

namespace app_lib::commands {
namespace {

std::string kind_of(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        // By default dump throws on invalid UTF-8; with replace, a bad string can still be quoted
        // in an error message.
        case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        default: return "integer `" + v.dump() + "`";
    }
}

std::runtime_error type_error(const Json& v, std::string_view expected) {
    return std::runtime_error("invalid type: " + kind_of(v) + ", expected " + std::string(expected));
}

}  // namespace

std::string state_not_managed(std::string_view field, std::string_view command) {
    return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
           "`. You must call `.manage()` before using this command";
}

Call::Call(std::string command, bridge::Payload payload, const ManagedState& state)
    : command_(std::move(command)), payload_(std::move(payload)), state_(state) {}

// The returned reference points into payload_, so it is valid only as long as this Call. A bytes
// payload, a JSON value that is not an object and a missing key get different messages, all
// rejected as invalid arguments.
const Json& Call::value(std::string_view key) const {
    if (std::holds_alternative<std::string>(payload_)) {
        throw CommandError{bridge::invalid_args(key, command_,
                                                "command " + command_ + " expected a value for key " +
                                                    std::string(key) + " but the IPC call used a bytes payload")};
    }
    const Json& object = std::get<Json>(payload_);
    if (!object.is_object())
        throw CommandError{bridge::invalid_args(key, command_, "invalid type: " + kind_of(object) + ", expected a map")};
    const auto it = object.find(key);
    if (it == object.end()) {
        throw CommandError{
            bridge::invalid_args(key, command_, "command " + command_ + " missing required key " + std::string(key))};
    }
    return *it;
}

std::string Call::text(std::string_view key) const {
    return read<std::string>(key, [](const Json& v) {
        // Tested before get, so a mismatch carries the wording of type_error instead of the JSON
        // library's own exception.
        if (!v.is_string()) throw type_error(v, "a string");
        return v.get<std::string>();
    });
}

bool Call::boolean(std::string_view key) const {
    return read<bool>(key, [](const Json& v) {
        if (!v.is_boolean()) throw type_error(v, "a boolean");
        return v.get<bool>();
    });
}

double Call::number(std::string_view key) const {
    return read<double>(key, [](const Json& v) {
        // Integers pass too: 3 is read as 3.0.
        if (!v.is_number()) throw type_error(v, "f64");
        return v.get<double>();
    });
}

std::uint64_t Call::unsigned_integer(std::string_view key) const {
    return read<std::uint64_t>(key, [](const Json& v) {
        // The parser stores non-negative integers as unsigned, but a Json built in code may hold
        // them as signed, so both forms are accepted. -1 is an invalid value, while 1.5 is an
        // invalid type.
        if (v.is_number_unsigned()) return v.get<std::uint64_t>();
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
        if (v.is_number_integer()) throw std::runtime_error("invalid value: " + kind_of(v) + ", expected u64");
        throw type_error(v, "u64");
    });
}

switcher_core::lane::LaneTarget Call::lane(std::string_view key) const {
    return read<switcher_core::lane::LaneTarget>(
        key, [](const Json& v) { return switcher_core::lane::lane_target_from_json(v); });
}

switcher_core::raw::GroupingConfig Call::grouping(std::string_view key) const {
    return read<switcher_core::raw::GroupingConfig>(
        key, [](const Json& v) { return switcher_core::raw::grouping_config_from_json(v); });
}

switcher::bindings::HotkeyBinding Call::shortcut(std::string_view key) const {
    return read<switcher::bindings::HotkeyBinding>(
        key, [](const Json& v) { return switcher::bindings::hotkey_binding_from_json(v); });
}

// Inside an object, a missing key and an explicit null both mean no shortcut. Other payload shapes
// go on to shortcut instead of counting as absent.
std::optional<switcher::bindings::HotkeyBinding> Call::optional_shortcut(std::string_view key) const {
    if (std::holds_alternative<Json>(payload_)) {
        const Json& object = std::get<Json>(payload_);
        if (object.is_object()) {
            const auto it = object.find(key);
            if (it == object.end() || it->is_null()) return std::nullopt;
        }
    }
    return shortcut(key);
}

Router::Router(Spawn spawn) : spawn_(std::move(spawn)) {}

void Router::add(std::string name, Handler handler) {
    std::lock_guard lock(mutex_);
    // Registering a name again replaces its earlier entry, whether that was plain or async.
    entries_[std::move(name)] = Entry{std::move(handler), false};
}

void Router::add_async(std::string name, Handler handler) {
    std::lock_guard lock(mutex_);
    entries_[std::move(name)] = Entry{std::move(handler), true};
}

bool Router::contains(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return entries_.find(name) != entries_.end();
}

void Router::run(const std::string& name, const Handler& handler, bridge::Payload payload, bridge::Reply reply) {
    Call call(name, std::move(payload), state_);
    try {
        Json answer = handler(call);
        // Checked first: for a call marked unanswered, the returned value is dropped and reply is
        // left alone here.
        if (call.unanswered()) return;
        // Text set through answer_text takes precedence over the returned Json, which is why such
        // handlers can return null.
        if (call.answer_text()) {
            reply.resolve_text(*call.answer_text());
        } else {
            reply.resolve(answer);
        }
    } catch (const CommandError& e) {
        reply.reject(e.text);
    } catch (const std::exception& e) {
        reply.reject(e.what());
    }
}

bool Router::handle(bridge::Invocation& invocation) {
    Entry entry;
    {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(invocation.name);
        // False tells the caller that the name is unknown here; the reply has not been used.
        if (it == entries_.end()) return false;
        // Copied out so the handler runs without the lock. It may then add or look up commands,
        // and replacing the entry meanwhile does not destroy the function being run.
        entry = it->second;
    }
    if (!entry.async) {
        run(invocation.name, entry.handler, invocation.payload, invocation.reply);
        return true;
    }
    // One copy goes into the task and one stays here, so a refused task can still be answered.
    // Name and payload are copied as well, because the task may outlive the invocation. It also
    // holds this, so the router must outlive its tasks.
    bridge::Reply reply = invocation.reply;
    auto task = [this, name = invocation.name, handler = entry.handler, payload = invocation.payload, reply]() mutable {
        run(name, handler, std::move(payload), reply);
    };
    if (!spawn_ || !spawn_(std::move(task))) reply.reject(kNotStarted);
    return true;
}

bridge::CommandRouter Router::bridge_router() {
    // Holds this, so the router must outlive the returned function.
    return [this](bridge::Invocation& call) { return handle(call); };
}

Router& program_router() {
    // Never deleted, so tasks still running at exit do not meet a destroyed router.
    static auto* router = new Router([](std::function<void()> task) { return async_runtime().spawn(std::move(task)); });
    return *router;
}

}  // namespace app_lib::commands
