#pragma once

// A remote-token scan for tests and benchmarks over the stand-in Mac.

#include <array>
#include <cstdint>
#include <set>

#include "macos_sys/macos_sys.hpp"
#include "platform_macos/cgs.hpp"
#include "platform_macos/enumerate_spaces.hpp"
#include "platform_macos/window_id.hpp"

namespace platform_macos::test {

// Finds windows of a process by creating elements from remote tokens, as the
// enumeration's batched scan does (without its caches and time budget).
inline enumerate::WindowElementMap token_scan(pid_t pid, const std::set<std::uint32_t>& wanted,
                                              std::uint64_t max_element_id = 2048) {
    enumerate::WindowElementMap found;
    const auto create = cgs::resolve_ax_ui_element_create_with_remote_token();
    if (!create) return found;
    for (std::uint64_t id = 0; id <= max_element_id && found.size() < wanted.size(); ++id) {
        std::array<std::uint8_t, 20> token{};
        for (int i = 0; i < 4; ++i) token[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(pid) >> (8 * i));
        const std::uint32_t magic = 0x636f636f;
        for (int i = 0; i < 4; ++i) token[8 + i] = static_cast<std::uint8_t>(magic >> (8 * i));
        for (int i = 0; i < 8; ++i) token[12 + i] = static_cast<std::uint8_t>(id >> (8 * i));
        auto data = sys::adopt(sys::CFDataCreate(nullptr, token.data(), 20));
        auto element = sys::adopt(create(data.get()));
        if (!element) continue;
        const auto number = window_id::window_number(element.get());
        if (number && wanted.count(*number)) found.emplace(*number, std::move(element));
    }
    return found;
}

}  // namespace platform_macos::test
