#pragma once
// A value kept per thread and used on the main thread only. Using it again
// while a use is in progress (a callback reaching back into it) is a fault,
// and fatal, rather than a silent change under the first user's feet.

#include <string>
#include <utility>

#include "platform_macos/error.hpp"

namespace platform_macos::main_thread {

template <class T>
class Value {
public:
    explicit Value(const char* name) : name_(name) {}
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    // Runs `use` with the value and returns what it returns.
    template <class F>
    decltype(auto) with(F&& use) {
        if (in_use_) error::fatal(std::string(name_) + " already in use");
        in_use_ = true;
        struct Release {
            bool& flag;
            ~Release() { flag = false; }
        } release{in_use_};
        return std::forward<F>(use)(value_);
    }

private:
    const char* name_;
    bool in_use_ = false;
    T value_{};
};

}  // namespace platform_macos::main_thread
