/*
 * Decodes and checks minisign signatures, which arrive in two layers of base64: verify_release
 * decodes the outer one to get the text of each file, and the parsers decode the inner one to get
 * the raw key and signatures. Each step returns at its first error, so verify_release calls verify
 * only with fully parsed input. verify compares the key ids, checks the signature over the data,
 * then checks the global signature over the first signature and the trusted comment. The untrusted
 * comment must be present, but no signature covers it.
 */
#include "services/updater/minisign.h"

#include <sodium.h>

#include <cstring>

#include "core/text.h"

namespace velmora::updater {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";

int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\nb\n" gives two lines, while "a\n\n" gives "a" and an empty one, which the parsers drop from
// the end.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

Error invalid_encoding() { return fail(std::string(kInvalidEncoding)); }

// Decode of an inner line: any failure is an encoding fault of the file.
Result<std::vector<std::uint8_t>> inner_decode(std::string_view line) {
  auto bytes = base64_decode(line);
  if (!bytes.ok()) return invalid_encoding();
  return bytes;
}

Result<std::string> text_of(const std::vector<std::uint8_t>& bytes) {
  std::string s(bytes.begin(), bytes.end());
  if (!text::is_valid_utf8(s)) return invalid_encoding();
  return s;
}

// The byte is reported as a number: '*' at the start gives "Invalid symbol 42, offset 0."
Error invalid_symbol(unsigned char c, std::size_t offset) {
  return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

// Takes four characters at a time as 24 bits and emits three bytes, less one for each `=`. For
// example, "QQ==" gives v = 16, 16, 0, 0, so n = 0x410000 and pad = 2, and the single byte 0x41
// goes out. Empty input decodes to no bytes; blanks and line breaks are invalid symbols.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("Invalid input length " + std::to_string(text.size()) + ".");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      bool last_group = i + 4 == text.size();
      // A `=` in the first two places is refused by b64_value instead, because a group needs two
      // symbols to make even one byte.
      if (c == '=' && last_group && k >= 2) {
        // Padding only at the very end, and only as a run to the end.
        for (int j = k; j < 4; ++j)
          if (text[i + j] != '=') return invalid_symbol(c, i + k);
        pad = 4 - k;
        for (int j = k; j < 4; ++j) v[j] = 0;
        break;
      }
      v[k] = b64_value(c);
      if (v[k] < 0) return invalid_symbol(c, i + k);
    }
    // "QR==" gives n = 0x411000 with pad = 2. The bits under 0xFFFF would be dropped, so it fails
    // with symbol 82 at offset 1; otherwise it would decode to the same byte as "QQ==".
    std::uint32_t n =
        (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    // Non-canonical trailing bits are refused.
    if ((pad == 1 && (n & 0xFF)) || (pad == 2 && (n & 0xFFFF)))
      return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[i + 3 - pad])) + ", offset " +
                  std::to_string(i + 3 - pad) + ".");
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

// Bytes missing from the last group count as zero and their symbols become `=`: the byte 0x41
// gives the values 16 and 16, so "QQ==". The unused bits are zero, as base64_decode demands.
std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = std::uint32_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out += a[(n >> 18) & 63];
    out += a[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? a[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? a[n & 63] : '=';
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) return invalid_encoding();
  auto raw = inner_decode(lines[1]);
  if (!raw.ok()) return raw.error();
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The size is tested
  // first, which keeps the indexing and the copies below in bounds.
  if (raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return invalid_encoding();
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Result<Signature> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  constexpr std::string_view tc = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(tc))
    return invalid_encoding();
  auto raw = inner_decode(lines[1]);
  if (!raw.ok()) return raw.error();
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The second letter
  // decides whether verify hashes the data first.
  if (raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) return invalid_encoding();
  Signature s;
  s.prehashed = (*raw)[1] == 'D';
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.sig.data(), raw->data() + 10, 64);
  // Kept without its prefix, because the global signature covers just the text after it.
  s.trusted_comment = std::string(lines[2].substr(tc.size()));
  auto global = inner_decode(lines[3]);
  if (!global.ok()) return global.error();
  if (global->size() != 64) return invalid_encoding();
  std::memcpy(s.global_sig.data(), global->data(), 64);
  return s;
}

Status verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
  const Error failed = fail("The signature verification failed");
  if (sodium_init() < 0) return failed;
  // Compared before any signature is checked, so that a wrong key gets a message of its own.
  if (key.key_id != sig.key_id) return fail("The signature was created with a different key than the one provided");
  int rc;
  if (sig.prehashed) {
    // The full 64 bytes are needed: BLAKE2b mixes the digest length into the hash, so a shorter
    // digest is not a prefix of this one.
    std::uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.sig.data(), digest, sizeof digest, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.sig.data(), data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return failed;
  // The trusted comment is signed together with the signature.
  std::vector<std::uint8_t> global(sig.sig.begin(), sig.sig.end());
  // The order matters: the signed message is the 64 signature bytes followed by the comment.
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_sig.data(), global.data(), global.size(), key.key.data()) != 0)
    return failed;
  return {};
}

// The key is handled first, so when both texts are bad the error is about the key. Only a failed
// outer decode of the signature gets the longer message.
Status verify_release(std::string_view pubkey_b64, std::string_view signature_b64, std::span<const std::uint8_t> data) {
  auto key_file = base64_decode(pubkey_b64);
  if (!key_file.ok()) return key_file.error();
  auto key_text = text_of(*key_file);
  if (!key_text.ok()) return key_text.error();
  auto key = parse_public_key(*key_text);
  if (!key.ok()) return key.error();
  auto sig_file = base64_decode(signature_b64);
  if (!sig_file.ok())
    return fail("failed to decode base64 signature: " + sig_file.error().message +
                " The signature must be the contents of the `.sig` file generated by the packaging "
                "tool, as a string.");
  auto sig_text = text_of(*sig_file);
  if (!sig_text.ok()) return sig_text.error();
  auto sig = parse_signature(*sig_text);
  if (!sig.ok()) return sig.error();
  return verify(*key, *sig, data);
}

}  // namespace velmora::updater
