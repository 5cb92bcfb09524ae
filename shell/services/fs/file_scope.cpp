/*
 * Keeps the set of paths that file access may use. Paths are made canonical both when added and
 * when looked up, so links and dot segments cannot make one file look like two. Lookups try deny
 * patterns first, then allow patterns, exact paths and recursive folders, under one mutex.
 */
#include "services/fs/file_scope.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include "velmora/permissions.h"

namespace velmora {

namespace {

// With a null buffer realpath allocates the result, which free must release.
std::optional<std::string> real(const std::string& p) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
  if (!r) return std::nullopt;
  return std::string(r.get());
}

Error unresolved(std::string_view path) { return fail("cannot resolve the path " + std::string(path)); }

}  // namespace

// A missing file resolves through its folder: /tmp/new.json gives the real path of /tmp plus
// /new.json. If that folder is missing too, the result is nullopt.
std::optional<std::string> canonical_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string p(path);
  if (auto r = real(p)) return r;
  // Not there (yet): resolve the folder, keep the name.
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto dir = real(parent);
  if (!dir) return std::nullopt;
  return *dir == "/" ? "/" + name : *dir + "/" + name;
}

Status FileScope::add_file(std::string_view path) {
  auto c = canonical_path(path);
  if (!c) return unresolved(path);
  // Locked only after the path is resolved, keeping disk access outside the mutex.
  std::lock_guard lk(mu_);
  exact_.insert(*c);
  return {};
}

Status FileScope::add_dir(std::string_view path, bool recursive) {
  auto c = canonical_path(path);
  if (!c) return unresolved(path);
  std::lock_guard lk(mu_);
  exact_.insert(*c);
  // Without this the folder itself is allowed but nothing inside it.
  if (recursive) recursive_.insert(*c);
  return {};
}

void FileScope::set_patterns(std::vector<std::string> allow, std::vector<std::string> deny) {
  std::lock_guard lk(mu_);
  allow_ = std::move(allow);
  deny_ = std::move(deny);
}

std::optional<std::string> FileScope::resolve(std::string_view path) const {
  auto c = canonical_path(path);
  if (!c) return std::nullopt;
  std::lock_guard lk(mu_);
  for (const auto& p : deny_)
    if (url_pattern_matches(p, *c)) return std::nullopt;
  for (const auto& p : allow_)
    if (url_pattern_matches(p, *c)) return c;
  if (exact_.count(*c)) return c;
  for (const auto& dir : recursive_) {
    if (dir == "/") return c;
    // The slash check stops /a/exports from also covering /a/exports2/x.
    if (c->size() > dir.size() && c->starts_with(dir) && (*c)[dir.size()] == '/') return c;
  }
  return std::nullopt;
}

void FileScope::clear() {
  std::lock_guard lk(mu_);
  exact_.clear();
  recursive_.clear();
  allow_.clear();
  deny_.clear();
}

FileScope& file_scope() {
  static FileScope scope;
  return scope;
}

}  // namespace velmora
