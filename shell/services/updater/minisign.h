// Minisign signatures on libsodium: public-key and signature files, the
// pre-hashed ("ED", BLAKE2b-512) and legacy ("Ed") algorithms, and the
// trusted comment's global signature.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velmora::updater {

// Standard base64 with padding; fails with the decoder's text.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);
std::string base64_encode(std::span<const std::uint8_t> bytes);

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> sig{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_sig{};
};

// Parse the text of a minisign file (already decoded from the outer base64).
// Both fail with "Invalid encoding in minisign data".
Result<PublicKey> parse_public_key(std::string_view file_text);
Result<Signature> parse_signature(std::string_view file_text);

// Fails with "The signature was created with a different key than the one
// provided" or "The signature verification failed".
Status verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data);

// The whole check as the updater makes it: both texts are base64 of the files.
Status verify_release(std::string_view pubkey_b64, std::string_view signature_b64, std::span<const std::uint8_t> data);

}  // namespace velmora::updater
