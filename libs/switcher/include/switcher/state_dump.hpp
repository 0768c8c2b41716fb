#pragma once
// The diagnostic dump: with a marker file in the configuration folder, every
// snapshot sent to the overlay is also written to a file, so black-box tests
// can read what the page was shown.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "applog/config_dir.hpp"
#include "switcher/dto.hpp"

namespace switcher::state_dump {

inline constexpr std::string_view marker_file_name = "vm-test-state-dump-enabled";
inline constexpr std::string_view dump_file_name = "vm-test-switcher-state.json";

// Writes the snapshot when the dump is enabled. Whether it is, and where,
// is decided at the first call of the process (the configuration folder,
// when it resolves and holds the marker file) and kept for the whole run.
// Every failure is silent. Any thread.
void maybe_dump_state_for_vm_test(const dto::SwitcherStateDto& snapshot);
// The same for a snapshot's payload as it was sent.
void maybe_dump_payload_for_vm_test(std::string_view payload);

// The folder the dump goes to, or none: the configuration folder when it
// resolved and the marker file's metadata can be read in it.
std::optional<std::filesystem::path> dump_dir_for(const config::ConfigDir& dir);

// In every object at any depth, a "dataUri" string becomes
// "<redacted, N bytes>", N being its length in bytes; other keys stay.
void redact_preview_images(nlohmann::json& tree);

// The file's content: the snapshot as compact JSON with the keys of every
// object sorted by byte order, and the preview images redacted.
std::string dump_text(const dto::SwitcherStateDto& snapshot);

// Creates `dir` with its missing parents and replaces the dump file in it
// through a temporary file in the same folder, so a reader never sees a
// half-written one. False on any failure, which leaves the old file as it was.
bool write_dump(const std::filesystem::path& dir, const dto::SwitcherStateDto& snapshot);

}  // namespace switcher::state_dump
