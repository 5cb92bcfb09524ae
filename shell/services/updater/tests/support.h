// Test helpers: temp dirs, minisign key pairs made with libsodium, tiny .deb
// packages built with dpkg-deb, fake privilege programs, the loopback feed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/testing/temp_dir.h"

namespace velmora::updater::test {

namespace fs = std::filesystem;

using velmora::testing::TempDir;

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& data, bool executable = false);
std::vector<std::uint8_t> bytes_of(const std::string& s);

// A minisign key pair held in memory (the secret key never touches disk).
struct KeyPair {
  std::uint8_t key_id[8];
  std::uint8_t pk[32];
  std::uint8_t sk[64];
  static KeyPair generate();
  std::string public_file() const;  // the two-line public-key file
  std::string public_b64() const;   // base64 of it, as the configuration holds it
  // The four-line signature file; `prehashed` selects "ED" over "Ed".
  std::string sign_file(const std::vector<std::uint8_t>& data, bool prehashed = true,
                        const std::string& trusted_comment = "timestamp:1765880000\tfile:package.deb") const;
  std::string sign_b64(const std::vector<std::uint8_t>& data, bool prehashed = true) const;
};

// A real .deb (dpkg-deb --build) of package `name` at `version`.
std::vector<std::uint8_t> build_deb(const fs::path& work, const std::string& name, const std::string& version);

// Fake pkexec/zenity/kdialog/sudo: each records its argv (one per line) to
// <dir>/<name>.argv, its stdin to <dir>/<name>.stdin, and its environment to
// <dir>/<name>.env, then prints `out` and exits with `status`.
void fake_program(const fs::path& dir, const std::string& name, int status, const std::string& out = "");

// The loopback HTTPS feed of tests/fixtures/updater/feed-server.mjs.
class FeedServer {
 public:
  FeedServer();
  ~FeedServer();
  std::string url(const std::string& path) const;
  const std::string& ca_file() const { return ca_; }
  void set_routes(const nlohmann::json& routes);
  std::vector<nlohmann::json> requests() const;
  void clear_requests();
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  int pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
  std::string ca_;
};

}  // namespace velmora::updater::test
