/*
 * Verifies that a downloaded file was signed with the expected Ed25519 key. Keys and signatures
 * arrive as base64 around a short text file, whose data lines are base64 again. parse_public_key
 * takes out the key id and key bytes, and verify_signature compares the id, checks the file's
 * signature and finally checks the signature over the comment line. Success is an empty error,
 * returned only after all of these have passed.
 */
#include "updates/signature.hpp"

#include <sodium.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace updates {
namespace {

// The signing tool's files are a few short lines; anything longer is not one.
constexpr size_t kMaxEncodedBytes = 8192;
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr size_t kSignatureBytes = crypto_sign_BYTES;

bool init_sodium() {
    static std::once_flag once;
    static bool ready = false;
    // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, so both
    // nonnegative results count as ready.
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

std::string_view trim_ascii(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Strict base64 with padding; nothing for anything else.
std::optional<std::vector<uint8_t>> from_base64(std::string_view text) {
    if (text.empty() || text.size() > kMaxEncodedBytes) return std::nullopt;
    // Four characters decode to at most three bytes; the extra three leave room for a length that
    // is not a multiple of four.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
    size_t length = 0;
    const char* end = nullptr;
    // When given an end pointer, the decoder may succeed after stopping at a foreign character, so
    // the end must also match the end of the text.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The file's lines, without line ends; a final line end adds no line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // "a\r\nb\n" gives "a" and "b". The results are views, so the text must outlive them.
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// The key id as the signing tool prints it: the 64-bit little-endian number in hex.
std::string key_id_text(const uint8_t* id) {
    uint64_t v = 0;
    // Starts at the last byte, the most significant one: the bytes 01 00 00 00 00 00 00 00 print
    // as 0000000000000001.
    for (int i = 7; i >= 0; --i) v = (v << 8) | id[i];
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

Outcome<PublicKey> parse_public_key(std::string_view encoded) {
    using R = Outcome<PublicKey>;
    if (!init_sodium()) return R::failure("the signature library could not be initialised");
    const auto text = from_base64(trim_ascii(encoded));
    if (!text) return R::failure("the update public key is not base64");
    // The lines point into the decoded buffer, which stays alive in text until the function
    // returns.
    const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (lines.size() != 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted)
        return R::failure("the update public key is not a signing-tool public key");
    const auto raw = from_base64(lines[1]);
    // 42 bytes in all: two for the algorithm, eight for the key id and 32 for the key. The length
    // is tested first, so the indexing and the copies below stay in range.
    if (!raw || raw->size() != 2 + 8 + 32 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return R::failure("the update public key is not an Ed25519 signing-tool key");
    PublicKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.key.begin());
    return R::success(key);
}

MaybeError verify_signature(std::string_view data, std::string_view encoded_signature, const PublicKey& key) {
    if (!init_sodium()) return "the signature library could not be initialised";
    const auto text = from_base64(trim_ascii(encoded_signature));
    if (!text) return "the update signature is not base64";
    const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
        lines[2].substr(0, kTrusted.size()) != kTrusted)
        return "the update signature is not a signing-tool signature";
    const auto sig = from_base64(lines[1]);
    const auto global = from_base64(lines[3]);
    // The first block is 74 bytes, the key's layout with a 64-byte signature at the end; the
    // global one is a bare signature of 64.
    if (!sig || sig->size() != 2 + 8 + kSignatureBytes || !global || global->size() != kSignatureBytes)
        return "the update signature is not a signing-tool signature";
    // "ED" marks a signature over a hash of the file, "Ed" one over the file itself.
    const bool hashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!hashed && !legacy) return "the update signature uses an unknown algorithm";
    const uint8_t* key_id = sig->data() + 2;
    // The id proves nothing by itself, but comparing it first gives a message naming both keys
    // instead of a plain mismatch.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), key_id))
        return "the update was signed with another key (key id " + key_id_text(key_id) + ", expected " +
               key_id_text(key.key_id.data()) + ")";

    const uint8_t* signature = sig->data() + 10;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    int verified = -1;
    if (hashed) {
        uint8_t digest[crypto_generichash_BYTES_MAX];
        // An unkeyed 64-byte BLAKE2b hash; signer and verifier must use the same digest length, or
        // the signature will not match.
        crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature, bytes, data.size(), key.key.data());
    }
    if (verified != 0) return "the update signature does not match the downloaded file";

    // The trusted comment is signed together with the file's signature.
    const std::string_view comment = lines[2].substr(kTrusted.size());
    // The global signature covers the 64 raw signature bytes followed by the comment without its
    // prefix, so this order and this cut must stay exact.
    std::vector<uint8_t> signed_comment(signature, signature + kSignatureBytes);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
        return "the update signature's trusted comment does not match its global signature";
    return std::nullopt;
}

}  // namespace updates
