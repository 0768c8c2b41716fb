// The settings file's reader: any text gives settings without a crash, and
// what is written from them reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app_lib/settings_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const config::LogLine quiet = [](std::string_view) {};
    const config::PersistedSettings read = config::parse_settings(text, "/fuzz/config.json", quiet);
    bool usable = false;
    const config::PersistedSettings again =
        config::parse_settings(config::settings_text(read), "/fuzz/config.json", quiet, &usable);
    if (!usable || !(again == read)) __builtin_trap();
    return 0;
}
