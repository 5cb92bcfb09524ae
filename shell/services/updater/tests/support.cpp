/*
 * Makes the fixtures the updater tests run against: signed data, real packages, scripts that pose
 * as privilege programs, and a Node child process serving HTTPS. Keys and signatures are assembled
 * in memory in minisign's format from libsodium primitives. The feed reports its port and CA file
 * once, over a pipe, and after that the two sides talk through files in a shared temporary folder:
 * routes go in and logged requests come out. Holding the child's stdin open keeps the link to it,
 * and closing it comes before waiting for its exit.
 */
#include "support.h"

#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "services/updater/minisign.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that node inherits
// the test's environment.
extern char** environ;

namespace velmora::updater::test {

// A file that cannot be opened reads as an empty string, which is why requests() gives an empty
// list before anything has been logged.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& data, bool executable) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
  // Closed before the mode changes and before anyone can run it: Linux refuses to execute a file
  // that is still open for writing.
  out.close();
  if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

KeyPair KeyPair::generate() {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  KeyPair k;
  randombytes_buf(k.key_id, sizeof k.key_id);
  crypto_sign_keypair(k.pk, k.sk);
  return k;
}

std::string KeyPair::public_file() const {
  // The layout is a 2-byte tag, the 8-byte key id and the 32-byte key, 42 bytes before encoding.
  std::vector<std::uint8_t> raw = {'E', 'd'};
  raw.insert(raw.end(), key_id, key_id + 8);
  raw.insert(raw.end(), pk, pk + 32);
  char id[17];
  // The id is printed from its last byte to its first, as a little-endian number: bytes 01 02 ...
  // 08 give 0807060504030201. Each call writes two digits and a terminator that the next call
  // overwrites, so 17 chars are enough.
  for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", key_id[7 - i]);
  return std::string("untrusted comment: minisign public key ") + id + "\n" + base64_encode(raw) + "\n";
}

std::string KeyPair::public_b64() const { return base64_encode(bytes_of(public_file())); }

std::string KeyPair::sign_file(const std::vector<std::uint8_t>& data, bool prehashed,
                               const std::string& trusted_comment) const {
  std::uint8_t sig[64];
  if (prehashed) {
    // In the prehashed form the signature covers a 64-byte BLAKE2b hash instead of the data. The
    // tag written below has to match this branch, since it tells the verifier which form to check.
    std::uint8_t h[crypto_generichash_BYTES_MAX];
    crypto_generichash(h, sizeof h, data.data(), data.size(), nullptr, 0);
    crypto_sign_detached(sig, nullptr, h, sizeof h, sk);
  } else {
    crypto_sign_detached(sig, nullptr, data.data(), data.size(), sk);
  }
  std::vector<std::uint8_t> line = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
  line.insert(line.end(), key_id, key_id + 8);
  line.insert(line.end(), sig, sig + 64);
  // The second signature covers the first one followed by the trusted comment, which binds that
  // comment to this signature. The untrusted comment is covered by neither.
  std::vector<std::uint8_t> global(sig, sig + 64);
  global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
  std::uint8_t gsig[64];
  crypto_sign_detached(gsig, nullptr, global.data(), global.size(), sk);
  return "untrusted comment: signature from minisign secret key\n" + base64_encode(line) +
         "\ntrusted comment: " + trusted_comment + "\n" + base64_encode(std::vector<std::uint8_t>(gsig, gsig + 64)) +
         "\n";
}

std::string KeyPair::sign_b64(const std::vector<std::uint8_t>& data, bool prehashed) const {
  return base64_encode(bytes_of(sign_file(data, prehashed)));
}

std::vector<std::uint8_t> build_deb(const fs::path& work, const std::string& name, const std::string& version) {
  // Name and version are part of the folder name, so several versions can be built in one work
  // folder without mixing.
  fs::path root = work / ("deb-" + name + "-" + version);
  fs::create_directories(root / "DEBIAN");
  write_file(root / "DEBIAN" / "control", "Package: " + name + "\nVersion: " + version +
                                              "\nArchitecture: all\nMaintainer: Velmora tests <tests@velmora.invalid>\n"
                                              "Description: updater test package\n");
  fs::path out = work / (name + "_" + version + ".deb");
  // Root ownership is set inside the archive without needing root. The paths sit in single quotes,
  // so they must not contain one.
  std::string cmd =
      "dpkg-deb --root-owner-group -Zgzip --build '" + root.string() + "' '" + out.string() + "' >/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("dpkg-deb --build failed");
  return bytes_of(read_file(out));
}

void fake_program(const fs::path& dir, const std::string& name, int status, const std::string& out) {
  fs::path base = dir / name;
  // The argv file is emptied first, so it describes the latest run and exists even with no
  // arguments. cat reads stdin to its end, so the caller must close that pipe or the script will
  // not finish. cat and env have absolute paths, which keeps them independent of the PATH under
  // test.
  std::string script =
      "#!/bin/sh\n"
      ": > '" +
      base.string() +
      ".argv'\n"
      "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
      base.string() +
      ".argv'; done\n"
      "/bin/cat > '" +
      base.string() +
      ".stdin'\n"
      "/usr/bin/env > '" +
      base.string() +
      ".env'\n"
      "printf '%s' '" +
      out +
      "'\n"
      "exit " +
      std::to_string(status) + "\n";
  write_file(base, script, true);
}

FeedServer::FeedServer() {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // The child must drop its copy of the write end of its own stdin; otherwise it would not see end
  // of file when the parent closes its copy.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string script = std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/updater/feed-server.mjs";
  std::string d = dir_.path().string();
  char* argv[] = {const_cast<char*>("node"), script.data(), d.data(), nullptr};
  int rc = posix_spawnp(&pid_, "node", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) throw std::runtime_error("cannot start node");
  stdin_fd_ = in[1];
  // Reads byte by byte up to the first newline. The parent has closed its write end, so a child
  // that dies early ends the loop, and parsing the incomplete line then throws instead of hanging.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  auto info = nlohmann::json::parse(line);
  port_ = info.at("port").get<int>();
  ca_ = info.at("ca").get<std::string>();
}

FeedServer::~FeedServer() {
  // Closing stdin has to come first: it is the signal for the child to exit, and the wait below
  // has no time limit.
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ > 0) {
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

std::string FeedServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void FeedServer::set_routes(const nlohmann::json& routes) {
  // Written beside the target and renamed over it, so the server sees either the old routes or the
  // new ones, not half a file.
  fs::path tmp = dir_.path() / "routes.json.tmp";
  write_file(tmp, routes.dump());
  fs::rename(tmp, dir_.path() / "routes.json");
}

std::vector<nlohmann::json> FeedServer::requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(read_file(dir_.path() / "requests.jsonl"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

void FeedServer::clear_requests() {
  std::error_code ec;
  // The error_code overload keeps a log that does not exist yet from throwing.
  fs::remove(dir_.path() / "requests.jsonl", ec);
}

}  // namespace velmora::updater::test
