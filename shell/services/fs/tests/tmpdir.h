// A fresh folder under the temporary directory, removed at the end.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace velmora::testing {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    // mkdtemp fills in the six X's inside tmpl itself, hence the writable buffer; path takes its
    // copy before tmpl is destroyed.
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // With ec passed, a filesystem error is not thrown out of the destructor.
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& rel) const { return (path / rel).string(); }
  void write(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories((path / rel).parent_path());
    // The unnamed stream closes as this statement ends, so a read that follows sees the text.
    std::ofstream(path / rel, std::ios::binary) << text;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(path / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace velmora::testing
