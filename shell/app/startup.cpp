#include "app/startup.h"

#include <glib.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>

namespace velmora::app {

namespace {

// The manifest's build recurses over the embedded configuration; the default
// thread stack is not always enough.
constexpr std::size_t kManifestStack = 8u * 1024u * 1024u;

struct ManifestJob {
  AssetTable assets;
  std::optional<Manifest> manifest;
  std::string failure;
};

void* build_manifest_thread(void* data) {
  auto* job = static_cast<ManifestJob*>(data);
  pthread_setname_np(pthread_self(), "app-manifest");
  try {
    job->manifest = build_app_context(job->assets);
  } catch (const std::exception& e) {
    job->failure = e.what();
  }
  return nullptr;
}

}  // namespace

void fatal(const std::string& message) {
  std::cerr << message << std::endl;
  std::exit(kStartupFailure);
}

Manifest build_manifest(AssetTable assets) {
  ManifestJob job{assets, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kManifestStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_manifest_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.manifest) {
    std::cerr << "thread 'app-manifest' failed: " << job.failure << "\n";
    fatal("the generated application context failed during its creation");
  }
  return std::move(*job.manifest);
}

std::string real_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  if (!args.empty()) args.erase(args.begin());  // the program name
  return args;
}

void make_private_dir(const std::string& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    throw std::runtime_error("cannot create " + dir + ": " + std::strerror(errno));
  // A folder that is already the user's alone is left as it is: restricting it again fails on a
  // read-only file system (a kiosk's or a live system's home), which ended the start for nothing.
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) == 0) return;
  if (chmod(dir.c_str(), 0700) != 0) throw std::runtime_error("cannot restrict " + dir + ": " + std::strerror(errno));
}

}  // namespace velmora::app
