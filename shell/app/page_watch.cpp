/*
 * Keeps one open question and a sliding window of reload times, oldest first, measured against the
 * time the caller passes in.
 */
#include "app/page_watch.h"

namespace velmora::app {

bool PageWatch::ask(Clock::time_point now) {
  if (asking_) return false;
  asking_ = true;
  asked_at_ = now;
  return true;
}

bool PageWatch::expired(Clock::time_point now) const { return asking_ && now - asked_at_ >= limits_.silent; }

bool PageWatch::reload(Clock::time_point now) {
  // A new process is asked anew.
  asking_ = false;
  while (!reloads_.empty() && now - reloads_.front() >= limits_.window) reloads_.pop_front();
  if (static_cast<int>(reloads_.size()) >= limits_.reloads) return false;
  // Refused reloads are not recorded, so they do not prolong the wait.
  reloads_.push_back(now);
  return true;
}

}  // namespace velmora::app
