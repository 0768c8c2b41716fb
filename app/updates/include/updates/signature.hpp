#pragma once
// Detached signatures in the signing tool's Ed25519 format (minisign): the
// public key and the signature are base64 texts of the files that tool writes.
// Both its hashed mode (BLAKE2b-512 of the file, "ED") and its legacy mode (the
// file itself, "Ed") are accepted; the key ids must match and the trusted
// comment's global signature must hold.

#include <array>
#include <cstdint>
#include <string_view>

#include "updates/outcome.hpp"

namespace updates {

struct PublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

// From the base64 text of a public-key file ("untrusted comment: ..." and the key line).
Outcome<PublicKey> parse_public_key(std::string_view encoded);

// Checks data against the base64 text of a signature file; nothing when it holds.
MaybeError verify_signature(std::string_view data, std::string_view encoded_signature, const PublicKey& key);

}  // namespace updates
