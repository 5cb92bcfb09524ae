/*
 * Exercises signature verification with keys generated on the spot, with files made by the
 * minisign tool where it is installed, and with the key the build is configured with. Keys and
 * signature files are handed over as base64 of the whole file, so the strictness of the decoder is
 * tested here as well. verify_text folds the outcome into one string, which lets success and each
 * kind of failure share a table.
 */
#include "services/updater/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support.h"

namespace velmora::updater {
namespace {

using namespace test;

std::string verify_text(const std::string& pub, const std::string& sig, const std::vector<std::uint8_t>& data) {
  Status verified = verify_release(pub, sig, data);
  return verified.ok() ? "ok" : verified.error().message;
}

TEST(Minisign, VerifiesAndRefuses) {
  auto key = KeyPair::generate();
  auto other = KeyPair::generate();
  auto data = bytes_of("!<arch>\ndebian-binary   package bytes");
  auto tampered = data;
  // Flipping one bit of the last byte keeps the length and the package header, so only the
  // signature can tell the two apart.
  tampered.back() ^= 1;
  const std::string pub = key.public_b64();
  const std::string failed = "The signature verification failed";
  const std::string encoding = "Invalid encoding in minisign data";

  // A signature line whose key id matches but whose bytes were made by another key.
  KeyPair impostor = other;
  // With the id copied, the key id comparison passes. Otherwise it would answer first with the
  // different-key text, as in the "other key" row.
  std::copy(key.key_id, key.key_id + 8, impostor.key_id);

  // Trusted comment changed after signing: the global signature no longer holds.
  std::string sig_file = key.sign_file(data);
  std::string edited_comment = sig_file;
  // replace throws if "timestamp" is not found, so the test cannot go on with an unedited file by
  // accident.
  edited_comment.replace(edited_comment.find("timestamp"), 9, "timeXtamp");

  std::string one_line = sig_file.substr(0, sig_file.find("trusted comment"));

  struct Case {
    const char* what;
    std::string pub, sig;
    std::vector<std::uint8_t> data;
    std::string want;
  };
  // The second argument of sign_b64 picks the format, true for prehashed and false for legacy.
  // Refusals come in three kinds: another key id, a matching id whose signature does not hold, and
  // text that does not parse as minisign data, be it the signature or the public key.
  const Case cases[] = {
      {"prehashed", pub, key.sign_b64(data, true), data, "ok"},
      {"legacy", pub, key.sign_b64(data, false), data, "ok"},
      {"other key", pub, other.sign_b64(data), data,
       "The signature was created with a different key than the one provided"},
      {"same id, wrong key", pub, impostor.sign_b64(data), data, failed},
      {"tampered bytes", pub, key.sign_b64(data), tampered, failed},
      {"tampered bytes, legacy", pub, key.sign_b64(data, false), tampered, failed},
      {"trusted comment edited", pub, base64_encode(bytes_of(edited_comment)), data, failed},
      {"signature file cut short", pub, base64_encode(bytes_of(one_line)), data, encoding},
      {"signature file is noise", pub, base64_encode(bytes_of("hello\nworld\n")), data, encoding},
      {"signature not UTF-8", pub, base64_encode(std::vector<std::uint8_t>{0xff, 0xfe, 0x00}), data, encoding},
      {"public key file is noise", base64_encode(bytes_of("untrusted comment: x\nAAAA\n")), key.sign_b64(data), data,
       encoding},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_text(c.pub, c.sig, c.data), c.want) << c.what;
}

TEST(Minisign, Base64Texts) {
  auto key = KeyPair::generate();
  auto data = bytes_of("payload");
  std::string bad_sig = verify_text(key.public_b64(), "not base64!", data);
  // Two fragments are matched instead of the whole message, so the wording between them may
  // change.
  EXPECT_NE(bad_sig.find("failed to decode base64 signature"), std::string::npos) << bad_sig;
  EXPECT_NE(bad_sig.find("must be the contents of the `.sig` file"), std::string::npos) << bad_sig;
  // 64 is the ASCII code of '@', and the first one stands at offset 0.
  EXPECT_EQ(verify_text("@@@@", key.sign_b64(data), data), "Invalid symbol 64, offset 0.");

  // Round trip and strictness of the decoder.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    // The lengths 0 to 6 cover each remainder modulo 3, and so each amount of padding: "f" is
    // Zg==, "fo" is Zm8= and "foo" is Zm9v.
    auto decoded = base64_decode(base64_encode(bytes_of(s)));
    ASSERT_TRUE(decoded.ok()) << s << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, bytes_of(s)) << s;
  }
  // Missing or misplaced padding and a trailing newline are refused. So is Zh==, which would give
  // "f" like Zg== but has a stray bit set in the unused part of its last symbol.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9v\n", "=Zm9"}) EXPECT_FALSE(base64_decode(bad).ok()) << bad;
}

// Files made by the minisign tool itself verify, in both of its formats.
TEST(Minisign, AcceptsTheMinisignTool) {
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign not installed";
  TempDir dir;
  fs::path pk = dir / "key.pub", sk = dir / "key.sec", file = dir / "package.deb";
  write_file(file, "!<arch>\ndebian-binary   signed by the tool");
  // ASSERT_EQ returns from the lambda only, so after a failed command the later ones still run.
  auto run = [](const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; };
  // -W makes a key without a password, so the tool does not stop to ask for one.
  run("minisign -G -W -p '" + pk.string() + "' -s '" + sk.string() + "'");
  run("minisign -S -s '" + sk.string() + "' -m '" + file.string() + "' -x '" + (dir / "pre.sig") + "'");
  run("minisign -S -l -s '" + sk.string() + "' -m '" + file.string() + "' -x '" + (dir / "legacy.sig") + "'");
  std::string pub = base64_encode(bytes_of(read_file(pk)));
  auto data = bytes_of(read_file(file));
  for (const char* sig : {"pre.sig", "legacy.sig"})
    EXPECT_EQ(verify_text(pub, base64_encode(bytes_of(read_file(dir / sig))), data), "ok") << sig;
  auto tampered = data;
  // Index 30 lies in the text after the 24-character header, so the flip changes content only.
  tampered[30] ^= 1;
  EXPECT_EQ(verify_text(pub, base64_encode(bytes_of(read_file(dir / "pre.sig"))), tampered),
            "The signature verification failed");
}

}  // namespace
}  // namespace velmora::updater

namespace velmora::updater {
namespace {

// The build's configured key is a well-formed minisign public key.
TEST(Minisign, ConfiguredKeyParses) {
  // Decoding and parsing are asserted separately, so a failure shows whether the base64 or the key
  // file inside it is malformed.
  std::string b64 = VELMORA_CONFIGURED_PUBKEY;
  auto file = base64_decode(b64);
  ASSERT_TRUE(file.ok()) << file.error().message;
  auto key = parse_public_key(std::string(file->begin(), file->end()));
  EXPECT_TRUE(key.ok()) << key.error().message;
}

}  // namespace
}  // namespace velmora::updater
