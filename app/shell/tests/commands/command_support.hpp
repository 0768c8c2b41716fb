#pragma once
// Invoking the router as the bridge does and reading the answer back.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_lib/commands.hpp"

namespace shell_test {

struct Answer {
    bool ok = false;
    std::string json;  // the result, or the error as a JSON string
    bool operator==(const Answer&) const = default;
};

inline Answer ok(const nlohmann::json& value) { return {true, value.dump()}; }
inline Answer error(std::string_view text) { return {false, nlohmann::json(std::string(text)).dump()}; }

inline std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << (a.ok ? "ok " : "error ") << a.json;
}

// One request's answer, from whichever thread gives it.
class Pending {
public:
    app_lib::bridge::Reply reply() {
        return app_lib::bridge::Reply([this](bool ok, std::string json) {
            std::lock_guard lock(mutex_);
            answers_.push_back({ok, std::move(json)});
            cv_.notify_all();
        });
    }
    std::optional<Answer> answer() {
        std::lock_guard lock(mutex_);
        return answers_.empty() ? std::nullopt : std::optional<Answer>(answers_.front());
    }
    // Real time: the answer comes from a thread of the runtime.
    std::optional<Answer> wait(std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return !answers_.empty(); });
        return answers_.empty() ? std::nullopt : std::optional<Answer>(answers_.front());
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return answers_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Answer> answers_;
};

struct Invoked {
    bool handled = false;
    std::optional<Answer> answer;
};

// A synchronous invocation: handled or not, and the answer given before it returned.
inline Invoked invoke(app_lib::commands::Router& router, const std::string& name,
                      app_lib::bridge::Payload payload = nlohmann::json::object()) {
    // As the bridge gives it: parsed from the page's text.
    if (std::holds_alternative<nlohmann::json>(payload))
        payload = nlohmann::json::parse(std::get<nlohmann::json>(payload).dump());
    Pending pending;
    app_lib::bridge::Invocation call{name, std::move(payload), "settings", pending.reply()};
    Invoked out;
    out.handled = router.handle(call);
    out.answer = pending.answer();
    return out;
}

inline std::optional<Answer> answer_of(app_lib::commands::Router& router, const std::string& name,
                                       app_lib::bridge::Payload payload = nlohmann::json::object()) {
    return invoke(router, name, std::move(payload)).answer;
}

// Log lines a command writes.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::function<void(std::string_view)> sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        };
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
};

}  // namespace shell_test
