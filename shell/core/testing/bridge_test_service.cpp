// "bridge_test": commands that only the test executable registers, for
// exercising the bridge itself (echoes, sized byte replies, late answers,
// channel payloads in a chosen order, the order calls reach the dispatcher).
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/table_service.h"
#include "test_services.h"

namespace velmora {

namespace {

class BridgeTestService : public ipc::Service {
 public:
  BridgeTestService() {
    table_["empty"] = [](ipc::Call, ipc::Reply r) { r.json(nullptr); };
    // Raw bytes back as raw bytes, an argument object back as JSON.
    table_["echo"] = [](ipc::Call c, ipc::Reply r) {
      if (c.raw)
        r.bytes(std::move(c.body));
      else
        r.json(std::move(c.args));
    };
    // {size}: that many bytes, byte i being (i * 31 + 7) mod 256. The last
    // size made is kept, so that repeated calls time the bridge, not the fill.
    table_["bytes"] = [this](ipc::Call c, ipc::Reply r) {
      auto size = ipc::arg<std::uint32_t>(c, "size");
      std::lock_guard lk(mu_);
      if (made_.size() != size) {
        made_.resize(size);
        for (std::uint32_t i = 0; i < size; ++i) made_[i] = static_cast<std::uint8_t>(i * 31u + 7u);
      }
      r.bytes(made_);
    };
    // The call's extra headers.
    table_["headers"] = [](ipc::Call c, ipc::Reply r) { r.json(c.headers); };
    // {ms, value}: answers value after ms milliseconds, from a thread of its own.
    table_["delayed"] = [](ipc::Call c, ipc::Reply r) {
      auto ms = ipc::arg<std::uint32_t>(c, "ms");
      ipc::Json value = c.args.value("value", ipc::Json());
      std::thread([ms, value, r] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        r.json(value);
      }).detach();
    };
    // {channel, payloads}: sends each payload to the channel as given, in order.
    table_["channel"] = [this](ipc::Call c, ipc::Reply r) {
      auto id = ipc::Channel::parse_id(ipc::require_arg(c, "channel"));
      if (!id) ipc::invalid_arg(c, "channel", "not a channel");
      for (const auto& p : ipc::arg<ipc::Json>(c, "payloads")) host_->channel_send(c.webview_id, *id, p);
      r.json(nullptr);
    };
    // {v, ...}: notes v in the order the calls reach the dispatcher and answers {v}.
    table_["arrive"] = [this](ipc::Call c, ipc::Reply r) {
      ipc::Json v = c.args.value("v", ipc::Json());
      {
        std::lock_guard lk(mu_);
        arrivals_.push_back(v);
      }
      r.json(ipc::Json{{"v", std::move(v)}});
    };
    // The values noted so far, in arrival order; the list starts again.
    table_["arrivals"] = [this](ipc::Call, ipc::Reply r) {
      ipc::Json out = ipc::Json::array();
      {
        std::lock_guard lk(mu_);
        for (auto& v : arrivals_) out.push_back(std::move(v));
        arrivals_.clear();
      }
      r.json(std::move(out));
    };
    table_["fail"] = [](ipc::Call c, ipc::Reply) { throw ipc::CommandError(ipc::arg<std::string>(c, "text")); };
  }
  std::string_view name() const override { return "bridge_test"; }
  void init(ipc::Host& host) override { host_ = &host; }
  const ipc::CommandTable& commands() const override { return table_; }

 private:
  ipc::Host* host_ = nullptr;
  ipc::CommandTable table_;
  std::mutex mu_;
  ipc::Bytes made_;
  std::vector<ipc::Json> arrivals_;
};

std::unique_ptr<ipc::Service> make_bridge_test_service() { return std::make_unique<BridgeTestService>(); }

}  // namespace

VELMORA_TEST_SERVICE(make_bridge_test_service);

}  // namespace velmora
