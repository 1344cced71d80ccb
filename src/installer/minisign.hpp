#pragma once
// Minisign signatures of update packages, checked with OpenSSL: Ed25519 over
// the BLAKE2b-512 digest of the package ("ED" signatures), then Ed25519 over
// the signature and its trusted comment, so the comment cannot be swapped.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quenari::installer {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

/// A public key given as the base64 text of a whole minisign public key file
/// (the form of the build setting), as that file's text, or as its key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

/// A signature given as the text of a `.minisig` file or as the base64 text of
/// one (the form an update feed carries).
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

/// The signature was made by `key` over `data`, and its trusted comment by the
/// same key. Fails with a sentence saying what did not verify.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data);

/// Strict base64 (standard alphabet, padding required); nothing on bad text.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace quenari::installer
