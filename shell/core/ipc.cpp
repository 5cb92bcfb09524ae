/*
 * Carries the answers, arguments, kept objects and message streams of page calls. A handler reads
 * its arguments through the lookup functions, which throw CommandError on a bad call, and answers
 * through Reply. Objects that outlive a call sit in a ResourceTable under an id, while a Channel
 * numbers its messages and hands them to the Host. Table and channel each guard their state with
 * their own mutex.
 */
#include "core/ipc.h"

namespace velmora::ipc {

void Reply::send(Outcome o) const {
  if (!state_) return;
  bool expected = false;
  // Of several racing threads one wins this exchange, so the sink below needs no lock.
  if (!state_->done.compare_exchange_strong(expected, true)) return;
  auto sink = std::move(state_->sink);
  state_->sink = nullptr;
  if (sink) sink(std::move(o));
}

const Json& require_arg(const Call& call, std::string_view key) {
  if (call.raw)
    throw CommandError("command " + call.command + " expected a value for key " + std::string(key) +
                       " but the IPC call used a bytes payload");
  if (call.args.is_object()) {
    auto it = call.args.find(key);
    if (it != call.args.end() && !it->is_null()) return *it;
  }
  throw CommandError("command " + call.command + " missing required key " + std::string(key));
}

const Json* optional_arg(const Call& call, std::string_view key) {
  if (call.raw)
    throw CommandError("command " + call.command + " expected a value for key " + std::string(key) +
                       " but the IPC call used a bytes payload");
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) return nullptr;
  return &*it;
}

void invalid_arg(const Call& call, std::string_view key, std::string_view reason) {
  throw CommandError("invalid args `" + std::string(key) + "` for command `" + call.command +
                     "`: " + std::string(reason));
}

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> r) {
  std::lock_guard lk(mu_);
  std::uint32_t rid = next_++;
  // After id 4294967295 the counter wraps to 0 and goes on at 1, so 0 is never handed out.
  if (next_ == 0) next_ = 1;
  items_[rid] = std::move(r);
  return rid;
}

std::shared_ptr<Resource> ResourceTable::get(std::uint32_t rid) const {
  std::lock_guard lk(mu_);
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second;
}

std::shared_ptr<Resource> ResourceTable::take(std::uint32_t rid) {
  std::lock_guard lk(mu_);
  auto it = items_.find(rid);
  if (it == items_.end()) return nullptr;
  auto r = std::move(it->second);
  items_.erase(it);
  return r;
}

bool ResourceTable::close(std::uint32_t rid) {
  auto r = take(rid);
  if (!r) return false;
  // Runs after take() has released the lock, so close() may itself use the table.
  r->close();
  return true;
}

void ResourceTable::clear() {
  std::map<std::uint32_t, std::shared_ptr<Resource>> old;
  {
    std::lock_guard lk(mu_);
    // Emptied under the lock but closed outside it: the mutex is not recursive, and a close() that
    // called back would deadlock.
    old.swap(items_);
  }
  for (auto& [rid, r] : old) r->close();
}

std::size_t ResourceTable::size() const {
  std::lock_guard lk(mu_);
  return items_.size();
}

std::optional<std::uint32_t> Channel::parse_id(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  static constexpr std::string_view prefix = "__CHANNEL__:";
  if (s.size() <= prefix.size() || !s.starts_with(prefix)) return std::nullopt;
  std::uint64_t id = 0;
  for (std::size_t i = prefix.size(); i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    id = id * 10 + static_cast<unsigned>(s[i] - '0');
    // Checked at each digit, so the 64-bit value cannot overflow: "4294967296" is refused at its
    // last digit.
    if (id > 0xffffffffu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(id);
}

void Channel::send(Json message) {
  // Held across channel_send, so payloads reach the host in index order.
  std::lock_guard lk(mu_);
  Json payload = {{"message", std::move(message)}, {"index", index_++}};
  if (host_) host_->channel_send(webview_id_, id_, std::move(payload));
}

void Channel::end() {
  std::lock_guard lk(mu_);
  // The index is not advanced: after messages 0 and 1 the end carries 2.
  Json payload = {{"end", true}, {"index", index_}};
  if (host_) host_->channel_send(webview_id_, id_, std::move(payload));
}

}  // namespace velmora::ipc
