/*
 * Drives the HTTP service's commands from a test thread and starts the servers they talk to.
 * Client posts each call to the host's main thread and hands the outcome back through a future;
 * send and read_all chain such calls into a whole request. The fixture servers run in one node
 * child process, which reports its ports and certificate file as a line of JSON.
 */
#include "test_host.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "velmora/manifest.h"

namespace velmora::http::testing {

std::unique_ptr<FakeHost> make_host(std::string cache_dir, FakeHost::Run background) {
  auto host = std::make_unique<FakeHost>(FakeHost::Run::OnThreads, background, FakeHost::Run::OnThreads);
  host->cache = std::move(cache_dir);
  host->exe = "/bin/true";
  host->view.identifier = "app.velmora.tv";
  host->view.http_allow = {"http://**", "https://**"};
  return host;
}

std::future<ipc::Outcome> Client::call_async(const std::string& command, ipc::Json args, std::uint64_t webview) {
  auto promise = std::make_shared<std::promise<ipc::Outcome>>();
  // Shared between the posted closure and the reply callback, so a command may answer after the
  // closure has returned.
  auto fut = promise->get_future();
  host_.post_main([this, command, args = std::move(args), webview, promise] {
    ipc::Call call;
    call.name = "plugin:http|" + command;
    call.service = "http";
    call.command = command;
    call.args = args;
    call.window_label = "main";
    call.webview_id = webview;
    call.scope_id = 1;
    ipc::Reply reply([promise](ipc::Outcome o) { promise->set_value(std::move(o)); });
    auto it = service_.commands().find(command);
    if (it == service_.commands().end()) {
      reply.error("Command " + command + " not found");
      return;
    }
    try {
      it->second(std::move(call), reply);
    } catch (const std::exception& e) {
      reply.error(e.what());
    }
  });
  return fut;
}

// Blocks the caller, so it must not run on the host's main thread, where the posted command has to
// run.
ipc::Outcome Client::call(const std::string& command, ipc::Json args, std::uint64_t webview) {
  auto fut = call_async(command, std::move(args), webview);
  if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << command << " did not answer";
    return ipc::Outcome::fail("no answer");
  }
  return fut.get();
}

Client::Sent Client::send(ipc::Json cfg) {
  Sent s;
  ipc::Outcome rid = call("fetch", {{"clientConfig", std::move(cfg)}});
  // Without a rid there is nothing to send, so the first error ends the exchange.
  if (rid.kind == ipc::Outcome::Kind::Error) {
    s.error = rid.error;
    return s;
  }
  ipc::Outcome head = call("fetch_send", {{"rid", rid.json}});
  if (head.kind == ipc::Outcome::Kind::Error)
    s.error = head.error;
  else
    s.head = head.json;
  return s;
}

Client::Body Client::read_all(std::uint32_t rid, bool keep) {
  Body b;
  for (;;) {
    ipc::Outcome o = call("fetch_read_body", {{"rid", rid}});
    if (o.kind == ipc::Outcome::Kind::Error) {
      b.error = o.error;
      return b;
    }
    if (o.kind != ipc::Outcome::Kind::Bytes || o.bytes.empty()) {
      ADD_FAILURE() << "a body chunk must be raw bytes ending in a flag";
      return b;
    }
    // The last byte is a flag: 0 after data, 1 alone at the end. For "ab" sent as {a, b, 0} then
    // {1}, chunks is 2, largest 3 and total 2, since chunks counts the end marker and largest the
    // flag.
    ++b.chunks;
    b.largest = std::max(b.largest, o.bytes.size());
    if (o.bytes.size() == 1 && o.bytes[0] == 1) return b;
    if (o.bytes.back() != 0 || o.bytes.size() < 2) {
      ADD_FAILURE() << "chunk of " << o.bytes.size() << " bytes with flag " << int(o.bytes.back());
      return b;
    }
    b.total += o.bytes.size() - 1;
    if (keep) b.bytes.append(o.bytes.begin(), o.bytes.end() - 1);
  }
}

namespace {

struct ServerProcess {
  Servers s;
  pid_t pid = -1;
  int stdin_fd = -1;
  ServerProcess() {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) std::abort();
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // Were the child to keep this write end, it would never see end of file on its own stdin.
      close(in[1]);
      close(out[0]);
      execlp("node", "node", VELMORA_HTTP_FIXTURE_SERVER, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    // Lets the read below end if the child dies early; the empty line then fails to parse and
    // aborts.
    close(out[1]);
    stdin_fd = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    auto j = ipc::Json::parse(line, nullptr, false);
    if (j.is_discarded()) {
      std::fprintf(stderr, "fixture server did not start: %s\n", line.c_str());
      std::abort();
    }
    s.http = j["http"];
    s.https = j["https"];
    s.proxy = j["proxy"];
    s.ca_file = j["ca"];
    s.ca_pem = read_file(s.ca_file);
  }
  ~ServerProcess() {
    // End of file on stdin is the only signal to stop, and waitpid blocks until the child exits.
    close(stdin_fd);
    int st;
    waitpid(pid, &st, 0);
  }
};

}  // namespace

const Servers& servers() {
  // Started by the first call and stopped when static objects are destroyed at exit.
  static ServerProcess p;
  return p.s;
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened yields an empty string, not an error.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace velmora::http::testing
