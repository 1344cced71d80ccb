/*
 * Reads minisign keys and signatures and checks a package against them with OpenSSL. Both parsers
 * accept either plain file text or that text wrapped in base64, cut it into non-blank lines, and
 * split the decoded bytes into fixed-size fields. Verification then takes the parsed key and
 * signature: it compares key ids, checks the signature over the package's digest, and last checks
 * the second signature over the first one and its comment. The trusted comment should be relied on
 * only after all three steps have succeeded.
 */
#include "installer/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/text.hpp"

namespace quenari::installer {

namespace {

// The second prefix includes its trailing space because it is cut off to get the comment, and the
// signature covers the exact bytes that remain.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

constexpr const char* kBadKey = "The update public key of this build is not a valid minisign public key.";
constexpr const char* kBadSignature = "The update signature is not a valid minisign signature.";

// Gives 0 to 63, or -1 for anything outside the alphabet. That includes '=', which decode_base64
// handles before calling this.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

/// The text's lines without their line ends, blank lines left out.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Dropping blank lines lets the parsers use fixed line indexes. The kept line is not trimmed,
    // because spaces in a trusted comment are part of what was signed.
    if (!text::trim_view(line).empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

/// A minisign file's text when `text` is one, else the file that `text` holds as base64.
std::optional<std::string> minisign_file_text(std::string_view text) {
  const std::string_view trimmed = text::trim_view(text);
  if (trimmed.starts_with(kUntrusted)) return std::string(trimmed);
  auto decoded = decode_base64(trimmed);
  if (decoded && text::trim_view(*decoded).starts_with(kUntrusted)) return decoded;
  return std::nullopt;
}

struct PKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// `signature` must point at 64 readable bytes. No digest is named because Ed25519 does its own
// hashing. OpenSSL can also return negative values on error, so only exactly 1 counts as verified.
bool ed25519_verifies(const MinisignPublicKey& key, const unsigned char* signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PKeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// The result is the 64 raw digest bytes, not hex, since those bytes are the message that gets
// signed.
std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr) != 1 || length != 64) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int values[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Padding is accepted only in the last two places of the final group. "TQ==" gives values
      // 19, 16, 0, 0 and two paddings, so just the top byte is written: 19 * 4 + 1 = 77, the
      // letter M.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        values[j] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // a character after padding
      values[j] = base64_value(c);
      if (values[j] < 0) return std::nullopt;
    }
    const unsigned bits = (unsigned(values[0]) << 18) | (unsigned(values[1]) << 12) | (unsigned(values[2]) << 6) |
                          unsigned(values[3]);
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  std::string key_line(text::trim_view(text));
  // When the text is not a minisign file in either form, the whole trimmed text is taken as the
  // key line.
  if (auto file = minisign_file_text(text)) {
    const auto lines = lines_of(*file);
    if (lines.size() < 2) return fail(kBadKey);
    key_line = text::trim(lines[1]);
  }
  const auto decoded = decode_base64(key_line);
  // The layout is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all; the copies below
  // rely on this size check.
  if (!decoded || decoded->size() != 42 || decoded->compare(0, 2, "Ed") != 0) return fail(kBadKey);
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), decoded->data() + 2, 8);
  std::memcpy(key.key.data(), decoded->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto file = minisign_file_text(text);
  if (!file) return fail(kBadSignature);
  const auto lines = lines_of(*file);
  // After blank lines are dropped, the order is untrusted comment, signature, trusted comment,
  // global signature. Only the trusted comment is checked by its prefix here.
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return fail(kBadSignature);
  const auto signature = decode_base64(text::trim(lines[1]));
  const auto global = decode_base64(text::trim(lines[3]));
  if (!signature || signature->size() != 74 || !global || global->size() != 64) return fail(kBadSignature);
  // Case matters: "ED" marks a signature over the digest, which is the only kind verify_minisign
  // checks, while "Ed" marks one over the data itself.
  if (signature->compare(0, 2, "ED") != 0) {
    return fail("The update signature does not sign a BLAKE2b-512 digest of the package (a legacy minisign signature).");
  }
  MinisignSignature out;
  std::memcpy(out.key_id.data(), signature->data() + 2, 8);
  std::memcpy(out.signature.data(), signature->data() + 10, 64);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data) {
  // The id is only a label, so a match proves nothing; comparing it first gives a clearer message
  // than a failed verification would.
  if (key.key_id != signature.key_id) {
    return fail("The update package was signed with a different key than the one this build trusts.");
  }
  const auto digest = blake2b512(data);
  if (!digest || !ed25519_verifies(key, signature.signature.data(), *digest)) {
    return fail("The update package signature does not verify: the package is not the one that was signed.");
  }
  // The second signature covers the 64 raw signature bytes followed directly by the comment
  // without its prefix, so this joining order must stay exact.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (!ed25519_verifies(key, signature.global_signature.data(), signed_comment)) {
    return fail("The trusted comment of the update signature does not verify.");
  }
  return {};
}

}  // namespace quenari::installer
