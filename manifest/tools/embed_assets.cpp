// Build tool: compresses every file of a web build directory with brotli and
// writes a C++ source that defines the asset table over them, with the
// SHA-256 hashes of the script files named by a roles file.
//
//   velmora-embed-assets --dir DIR --out FILE.cpp --symbol NAME
//                        [--roles ROLES.json] [--lock FILE] [--workdir DIR]
//                        [-- BUILD COMMAND...]
//
// With a build command, the command runs first (in --workdir) and the table is
// made from what it produced; --lock holds an exclusive lock on FILE for the
// whole run, so that two build trees never build into one directory at once.
#include <brotli/encode.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::cerr << "velmora-embed-assets: " << msg << "\n";
  std::exit(1);
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> brotli(const std::vector<std::uint8_t>& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(), data.data(),
                             &size, out.data()))
    die("brotli compression failed");
  out.resize(size);
  return out;
}

std::string sha256_hash_text(const std::vector<std::uint8_t>& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data.data(), data.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool hidden(const fs::path& rel) {
  for (const auto& part : rel)
    if (!part.empty() && part.string()[0] == '.') return true;
  return false;
}

void run_command(const std::vector<std::string>& cmd, const std::string& workdir) {
  pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const auto& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::perror(argv[0]);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("build command failed: " + cmd.front());
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, out, symbol, roles, lock, workdir;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value for " + a);
      return argv[++i];
    };
    if (a == "--dir")
      dir = value();
    else if (a == "--out")
      out = value();
    else if (a == "--symbol")
      symbol = value();
    else if (a == "--roles")
      roles = value();
    else if (a == "--lock")
      lock = value();
    else if (a == "--workdir")
      workdir = value();
    else if (a == "--") {
      for (++i; i < argc; ++i) command.emplace_back(argv[i]);
    } else
      die("unknown option " + a);
  }
  if (dir.empty() || out.empty() || symbol.empty()) die("--dir, --out and --symbol are required");
  if (sodium_init() < 0) die("libsodium failed to initialise");

  int lock_fd = -1;
  if (!lock.empty()) {
    lock_fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd < 0 || flock(lock_fd, LOCK_EX) != 0) die("cannot lock " + lock);
  }
  if (!command.empty()) run_command(command, workdir);

  std::map<std::string, fs::path> files;  // "/path" -> file, sorted by path
  if (!fs::is_directory(dir)) die(dir + " is not a directory");
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    fs::path rel = fs::relative(e.path(), dir);
    if (hidden(rel)) continue;
    files["/" + rel.generic_string()] = e.path();
  }

  // Script hashes in their fixed order; a role that the build lacks is left out.
  std::vector<std::string> hashes;
  if (!roles.empty() && fs::exists(roles)) {
    nlohmann::json r = nlohmann::json::parse(read_file(roles));
    for (const char* role : {"updater", "http", "process", "main", "worker"}) {
      if (!r.contains(role) || !r[role].is_string()) continue;
      std::string path = "/" + r[role].get<std::string>();
      auto it = files.find(path);
      if (it == files.end()) die("roles file names a missing file: " + path);
      hashes.push_back(sha256_hash_text(read_file(it->second)));
    }
  }

  std::ostringstream src;
  src << "// Generated by velmora-embed-assets from " << dir << ". Do not edit.\n"
      << "#include \"velmora/manifest.h\"\n\nnamespace {\n";
  std::size_t n = 0;
  for (const auto& [path, file] : files) {
    auto data = brotli(read_file(file));
    src << "// " << path << "\nalignas(16) const std::uint8_t asset_" << n++ << "[] = {";
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (i % 24 == 0) src << "\n";
      src << static_cast<unsigned>(data[i]) << ",";
    }
    src << "\n};\n";
  }
  src << "const velmora::AssetEntry entries[] = {\n";
  n = 0;
  for (const auto& [path, file] : files) {
    src << "  {" << cpp_string(path) << ", {asset_" << n << ", sizeof asset_" << n << "}},\n";
    ++n;
  }
  if (files.empty()) src << "  {\"\", {}},\n";
  src << "};\n";
  if (!hashes.empty()) {
    src << "const std::string_view hashes[] = {\n";
    for (const auto& h : hashes) src << "  " << cpp_string(h) << ",\n";
    src << "};\n";
  }
  src << "}  // namespace\n\nnamespace velmora {\n"
      << "AssetTable " << symbol << "() {\n"
      << "  return AssetTable{std::span<const AssetEntry>(entries, " << files.size() << "), "
      << (hashes.empty() ? "{}" : "std::span<const std::string_view>(hashes)") << "};\n"
      << "}\n}  // namespace velmora\n";

  std::string tmp = out + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    if (!o) die("cannot write " + tmp);
    o << src.str();
  }
  fs::rename(tmp, out);
  if (lock_fd >= 0) close(lock_fd);
  return 0;
}
