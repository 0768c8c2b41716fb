#pragma once
// Standard base64 with padding, written straight into a string. Icons are
// encoded on the way to every session's first snapshot, so this runs over
// megabytes at a time: a pair table turns each 3 bytes into two look-ups.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace switcher::base64 {

inline constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value.
inline constexpr std::array<char, 2 * 4096> pair_table = [] {
    std::array<char, 2 * 4096> t{};
    for (std::size_t v = 0; v < 4096; ++v) {
        t[2 * v] = alphabet[v >> 6];
        t[2 * v + 1] = alphabet[v & 63];
    }
    return t;
}();

inline constexpr std::size_t encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }

// Appends the encoding of `size` bytes at `data` to `out`.
inline void append(std::string& out, const std::uint8_t* data, std::size_t size) {
    const std::size_t start = out.size();
    out.resize(start + encoded_size(size));
    char* dst = out.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3, dst += 4) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
        std::memcpy(dst, &pair_table[2 * (v >> 12)], 2);
        std::memcpy(dst + 2, &pair_table[2 * (v & 0xFFF)], 2);
    }
    if (const std::size_t rest = size - i; rest > 0) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16 | (rest > 1 ? std::uint32_t{data[i + 1]} << 8 : 0);
        dst[0] = alphabet[v >> 18];
        dst[1] = alphabet[(v >> 12) & 63];
        dst[2] = rest > 1 ? alphabet[(v >> 6) & 63] : '=';
        dst[3] = '=';
    }
}

}  // namespace switcher::base64
