#pragma once
// The two update files in the configuration folder: the chosen channel and the
// version most recently announced. Both are replaced whole through a temporary
// file, so a crash while writing never leaves one empty or half-written.

#include <filesystem>
#include <string>
#include <string_view>

#include "updates/host.hpp"
#include "updates/outcome.hpp"

namespace updates {

inline constexpr std::string_view kChannelFile = "update-channel.txt";
inline constexpr std::string_view kLastNotifiedFile = "last-notified-update.txt";

// The persisted channel; "stable" when the folder, the file or a valid name in it
// is missing. Logs nothing.
std::string load_current_channel(const Host& host);

// Writes the channel name as the file's whole content, creating the folder first.
// The error text names what failed; nothing is logged here.
MaybeError save_current_channel(const Host& host, std::string_view channel);

// The last announced version, trimmed; empty when there is none. Logs nothing.
std::string load_last_notified(const Host& host);

// Persists a version (the empty text clears the file). Does nothing without a
// configuration folder; a failed write is logged.
void save_last_notified(const Host& host, std::string_view version);

// Replaces a file's whole content through a temporary file beside it and a rename.
MaybeError replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace updates
