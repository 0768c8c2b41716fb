#pragma once
// The command router: every page request that is not the shell's own reaches
// the handler registered under its exact name. Arguments are read by the
// handler, one at a time in its own order, before it does anything; the first
// failure is the answer. Synchronous commands run and answer on the thread
// the shell delivers them on (the main thread); asynchronous ones run as a
// task of the shell's runtime and answer when it ends (the bridge carries the
// answer back to the main thread).
//
// Other parts of the program register their commands with `add` and
// `add_async`, and the values their commands need with `state().manage`.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "app_lib/bridge.hpp"
#include "switcher/bindings.hpp"
#include "switcher_core/lane.hpp"
#include "switcher_core/raw.hpp"

namespace app_lib::commands {

using bridge::Json;

// What a command answers when it fails: the text the page's request is rejected with.
struct CommandError {
    std::string text;
};

// The values registered once for the life of the process (the controller's
// handle, the update state), by type.
class ManagedState {
public:
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        values_[std::type_index(typeid(T))] = std::move(value);
    }
    template <class T>
    std::shared_ptr<T> find() const {
        std::lock_guard lock(mutex_);
        const auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

// "state not managed for field `field` on command `command`. You must call
// `.manage()` before using this command".
std::string state_not_managed(std::string_view field, std::string_view command);

// One invocation as its handler sees it. Every reader throws CommandError
// with the argument failure's text.
class Call {
public:
    Call(std::string command, bridge::Payload payload, const ManagedState& state);

    const std::string& command() const { return command_; }

    // A registered value; `field` names it in the failure. Take it before
    // reading any argument.
    template <class T>
    T& state(std::string_view field) const {
        const std::shared_ptr<T> value = state_.find<T>();
        if (!value) throw CommandError{state_not_managed(field, command_)};
        held_.push_back(value);
        return *value;
    }

    // The present value of `key`, of any type.
    const Json& value(std::string_view key) const;
    // `value` passed through `reader`, whose exception text is the failure's detail.
    template <class T, class Reader>
    T read(std::string_view key, Reader reader) const {
        const Json& v = value(key);
        try {
            return reader(v);
        } catch (const CommandError&) {
            throw;
        } catch (const std::exception& e) {
            throw CommandError{bridge::invalid_args(key, command_, e.what())};
        }
    }

    std::string text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    // Any JSON number.
    double number(std::string_view key) const;
    // A non-negative integer that fits 64 bits.
    std::uint64_t unsigned_integer(std::string_view key) const;
    switcher_core::lane::LaneTarget lane(std::string_view key) const;
    switcher_core::raw::GroupingConfig grouping(std::string_view key) const;
    switcher::bindings::HotkeyBinding shortcut(std::string_view key) const;
    // Absent and null both read as none.
    std::optional<switcher::bindings::HotkeyBinding> optional_shortcut(std::string_view key) const;

    // For an answer whose key order matters: this JSON text replaces the
    // handler's returned value.
    void answer_text(std::string json) { answer_text_ = std::move(json); }
    const std::optional<std::string>& answer_text() const { return answer_text_; }

    // For a command that never answers (the process is being replaced).
    void leave_unanswered() { unanswered_ = true; }
    bool unanswered() const { return unanswered_; }

private:
    std::string command_;
    bridge::Payload payload_;
    const ManagedState& state_;
    mutable std::vector<std::shared_ptr<void>> held_;
    bool unanswered_ = false;
    std::optional<std::string> answer_text_;
};

// A command's body: its answer (null for none), or a CommandError thrown.
using Handler = std::function<Json(Call&)>;

// Starts a task on the shell's asynchronous runtime; false when it could not.
using Spawn = std::function<bool(std::function<void()>)>;

// The text an asynchronous command answers when its task cannot be started.
inline constexpr std::string_view kNotStarted = "the command could not be started";

class Router {
public:
    explicit Router(Spawn spawn);
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Register before the first request; a name registered twice keeps the later handler.
    void add(std::string name, Handler handler);
    void add_async(std::string name, Handler handler);

    // Handles the invocation and returns true, or returns false without
    // answering when no command has its name.
    bool handle(bridge::Invocation& call);
    bool contains(std::string_view name) const;

    ManagedState& state() { return state_; }

    // For the bridge; the router must outlive it.
    bridge::CommandRouter bridge_router();

private:
    struct Entry {
        Handler handler;
        bool async = false;
    };
    void run(const std::string& name, const Handler& handler, bridge::Payload payload, bridge::Reply reply);

    Spawn spawn_;
    ManagedState state_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

// The program's router, whose asynchronous commands run on `async_runtime()`.
Router& program_router();

}  // namespace app_lib::commands
