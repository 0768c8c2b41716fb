// Update signatures and public keys from outside: "<file>\0<signature>". Any
// input is refused cleanly: the built-in key's private half exists nowhere, so
// nothing may ever verify against it.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/signature.hpp"
#include "updates/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto key = updates::parse_public_key(updates::default_updater_settings("1.0.0").public_key);
    if (!key.ok()) std::abort();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string_view file = split == std::string_view::npos ? std::string_view() : input.substr(0, split);
    const std::string_view signature = split == std::string_view::npos ? input : input.substr(split + 1);
    const auto error = updates::verify_signature(file, signature, key.value());
    if (!error || error->empty()) std::abort();
    const auto parsed = updates::parse_public_key(input);
    if (!parsed.ok() && parsed.error().empty()) std::abort();
    return 0;
}
