#include "macos_sys/host/threads.hpp"

#include <pthread.h>

#include <utility>

namespace sys::host {

namespace {
thread_local std::string full_thread_name;
constexpr std::size_t kOsNameLimit = 15;
}  // namespace

std::string os_thread_name(std::string_view full_name) {
    constexpr std::string_view prefix = "korvel-";
    std::string_view name = full_name;
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
    if (name.size() <= kOsNameLimit) return std::string(name);
    std::size_t cut = kOsNameLimit;
    // Never split a UTF-8 sequence: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view full_name) {
    full_thread_name = std::string(full_name);
    pthread_setname_np(pthread_self(), os_thread_name(full_name).c_str());
}

std::string current_thread_name() { return full_thread_name; }

std::thread spawn_thread(std::string name, std::function<void()> body) {
    return std::thread([name = std::move(name), body = std::move(body)] {
        set_current_thread_name(name);
        body();
    });
}

}  // namespace sys::host
