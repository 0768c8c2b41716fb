/*
 * Checks signature verification and public-key parsing against keys and signatures that the
 * signing tool makes during the run. Two key pairs are made once and shared: one stands for the
 * release key, the other for a stranger's. The tests undo the outer base64 of the tool's output,
 * change one part of the text, encode it again and hand it to the verifier. A signature that holds
 * gives nullopt, so the error text is what shows which check refused the input.
 */
#include <gtest/gtest.h>

#include "support.hpp"
#include "updates/signature.hpp"

namespace updates {
namespace {

using testing::from_base64;
using testing::SigningKey;
using testing::TempDir;
using testing::to_base64;

// Two key pairs made once by the signing tool; no private key lives in the tree.
class Signatures : public ::testing::Test {
protected:
    // The keys live in subfolders of temp_, so the folder is made first. Each SigningKey runs the
    // signing tool once, which is why the pairs are made per suite and not per test.
    static void SetUpTestSuite() {
        temp_ = new TempDir();
        key_ = new SigningKey(temp_->path() / "a");
        other_ = new SigningKey(temp_->path() / "b");
    }
    static void TearDownTestSuite() {
        delete other_;
        delete key_;
        delete temp_;
    }
    // gtest's ASSERT macros return from a void function and do not compile in one with a result. A
    // key that fails to parse is therefore recorded with EXPECT, and an empty PublicKey lets the
    // caller carry on.
    static PublicKey public_key(const SigningKey& key) {
        auto parsed = parse_public_key(key.public_key());
        EXPECT_TRUE(parsed.ok()) << parsed.error();
        return parsed.ok() ? parsed.value() : PublicKey{};
    }

    // The signature file's text with one line replaced.
    static std::string with_line(const std::string& encoded, size_t index, const std::string& line) {
        // Lines count from 0: the untrusted comment, the signature, the trusted comment, the
        // global signature. The text must hold at least index newlines, because a failed find
        // gives npos, and npos + 1 is 0, which puts start back at the first line.
        std::string text = from_base64(encoded);
        size_t start = 0;
        for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
        const size_t end = text.find('\n', start);
        // The newline stays in place, so an empty replacement leaves an empty line and the later
        // lines keep their numbers.
        return to_base64(text.replace(start, end - start, line));
    }

    static inline TempDir* temp_ = nullptr;
    static inline SigningKey* key_ = nullptr;
    static inline SigningKey* other_ = nullptr;
    // The length is given because the constructor without it would stop at the zero byte, after 21
    // of the 38 characters.
    const std::string data_ = std::string("korvel update package\0with a zero byte", 38);
};

TEST_F(Signatures, TheToolsSignaturesHoldInBothModes) {
    const PublicKey key = public_key(*key_);
    for (bool legacy : {false, true}) {
        const std::string sig = key_->sign(data_, legacy);
        EXPECT_EQ(from_base64(sig).substr(0, 19), "untrusted comment: ");
        EXPECT_EQ(verify_signature(data_, sig, key), std::nullopt) << (legacy ? "legacy" : "hashed");
        // The two modes really differ in what they sign.
        const std::string line = from_base64(sig).substr(from_base64(sig).find('\n') + 1, 4);
        // Four base64 characters decode to three bytes, and the first two of them name the
        // algorithm: "Ed" signs the data itself, "ED" signs a hash of it.
        EXPECT_EQ(from_base64(line).substr(0, 2), legacy ? "Ed" : "ED");
    }
}

TEST_F(Signatures, RefusesWhatDoesNotMatch) {
    const PublicKey key = public_key(*key_);
    const std::string good = key_->sign(data_);
    const std::string good_legacy = key_->sign(data_, true);
    std::string flipped = data_;
    // Flipping the lowest bit turns the 'l' of "korvel" into 'm'; the length stays the same, so
    // only the content can give the change away.
    flipped[5] = static_cast<char>(flipped[5] ^ 0x01);

    // Each row spoils one thing and keeps the rest valid, so that the intended check is the one
    // that refuses. The unknown algorithm row has the full 74 bytes, 2 for the algorithm, 8 for
    // the key id and 64 for the signature, so its length is right. Its key id is wrong as well,
    // which means the algorithm has to be judged before the key id.
    const struct {
        const char* what;
        std::string data;
        std::string signature;
        const char* error_start;
    } cases[] = {
        {"one byte of the file flipped", flipped, good, "the update signature does not match the downloaded file"},
        {"one byte flipped, legacy", flipped, good_legacy, "the update signature does not match the downloaded file"},
        {"a file cut short", data_.substr(0, data_.size() - 1), good,
         "the update signature does not match the downloaded file"},
        {"another key", data_, other_->sign(data_), "the update was signed with another key (key id "},
        {"edited trusted comment", data_, with_line(good, 2, "trusted comment: korvel test, edited"),
         "the update signature's trusted comment does not match its global signature"},
        {"edited trusted comment, legacy", data_, with_line(good_legacy, 2, "trusted comment: other"),
         "the update signature's trusted comment does not match its global signature"},
        {"not base64", data_, "this is not base64!", "the update signature is not base64"},
        {"empty", data_, "", "the update signature is not base64"},
        {"the file's text itself", data_, from_base64(good), "the update signature is not base64"},
        {"base64 of something else", data_, to_base64("hello"), "the update signature is not a signing-tool signature"},
        {"signature line not base64", data_, with_line(good, 1, "RW*not*base64"),
         "the update signature is not a signing-tool signature"},
        {"global signature missing", data_, with_line(good, 3, ""), "the update signature is not a signing-tool signature"},
        {"unknown algorithm", data_, with_line(good, 1, to_base64(std::string("Xx") + std::string(72, 'a'))),
         "the update signature uses an unknown algorithm"},
    };
    for (const auto& c : cases) {
        const auto error = verify_signature(c.data, c.signature, key);
        // Has to be an ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(error) << c.what;
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        // The message about another key goes on with ids that change from run to run.
        EXPECT_EQ(error->rfind(c.error_start, 0), 0u) << c.what << ": " << *error;
    }
}

TEST_F(Signatures, AnotherKeyIsNamedByItsId) {
    const PublicKey key = public_key(*key_);
    const auto error = verify_signature(data_, other_->sign(data_), key);
    ASSERT_TRUE(error);
    // The ids as the tool prints them in its public-key files' comments, which
    // drop leading zeros.
    const auto id_of = [](const SigningKey& k) {
        const std::string file = from_base64(k.public_key());
        // The comment reads "untrusted comment: minisign public key " and then the id: 19 + 20
        // characters, so the id starts at 39 and runs to the end of the line.
        const std::string id = file.substr(39, file.find('\n') - 39);
        // The verifier prints the full sixteen digits. An id printed with 14 digits gets two zeros
        // in front.
        return std::string(16 - id.size(), '0') + id;
    };
    const std::string mine = id_of(*key_);
    const std::string theirs = id_of(*other_);
    EXPECT_EQ(*error, "the update was signed with another key (key id " + theirs + ", expected " + mine + ")");
}

TEST_F(Signatures, ASignatureForgedUnderTheRightKeyIdStillFails) {
    const PublicKey key = public_key(*key_);
    // The other key's signature with this key's id put in: the id matches, the
    // Ed25519 check does not.
    std::string text = from_base64(other_->sign(data_));
    const size_t line_start = text.find('\n') + 1;
    const size_t line_end = text.find('\n', line_start);
    // Decoding the line gives the 74 raw bytes; bytes 2 to 9 are the key id, so the copy below
    // swaps the id and leaves the algorithm and the signature as they were.
    std::string raw = from_base64(text.substr(line_start, line_end - line_start));
    std::copy(key.key_id.begin(), key.key_id.end(), raw.begin() + 2);
    text.replace(line_start, line_end - line_start, to_base64(raw));
    // Getting this message, and not the one about another key, proves that the id comparison was
    // passed and the cryptographic check refused.
    EXPECT_EQ(verify_signature(data_, to_base64(text), key), "the update signature does not match the downloaded file");
}

TEST_F(Signatures, ReadsOnlySigningToolPublicKeys) {
    EXPECT_TRUE(parse_public_key(key_->public_key()).ok());
    EXPECT_TRUE(parse_public_key(" " + key_->public_key() + "\n").ok()) << "surrounding white space is allowed";
    const std::string key_file = from_base64(key_->public_key());
    // 42 bytes, 2 for the algorithm, 8 for the key id and 32 for the key, make 56 base64
    // characters with no padding.
    const std::string key_line = key_file.substr(key_file.find('\n') + 1, 56);
    // The short key keeps 52 characters, a multiple of four, so it still decodes cleanly, to 39
    // bytes, and is refused for its length. The row with another algorithm has the right 42 bytes,
    // so only its first two can be at fault.
    const struct {
        const char* what;
        std::string encoded;
        const char* error;
    } cases[] = {
        {"not base64", "not base64 at all", "the update public key is not base64"},
        {"the file's text itself", key_file, "the update public key is not base64"},
        {"no comment line", to_base64(key_line + "\n"), "the update public key is not a signing-tool public key"},
        {"a wrong comment", to_base64("comment: x\n" + key_line + "\n"),
         "the update public key is not a signing-tool public key"},
        {"a short key", to_base64("untrusted comment: x\n" + key_line.substr(0, 52) + "\n"),
         "the update public key is not an Ed25519 signing-tool key"},
        {"another algorithm", to_base64("untrusted comment: x\n" + to_base64("ED" + std::string(40, 'k')) + "\n"),
         "the update public key is not an Ed25519 signing-tool key"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_public_key(c.encoded);
        ASSERT_FALSE(parsed.ok()) << c.what;
        EXPECT_EQ(parsed.error(), c.error) << c.what;
    }
}

}  // namespace
}  // namespace updates
