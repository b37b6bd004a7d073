/*
 * Keeps a bounded log of calls and two ordered rule lists, which decide whether an incoming call
 * gets an injected error or is held. One mutex guards all of the state, and readers get copies. A
 * held call is a ticket mapped to its release callback. Whichever of Unhold and ReleaseHeld takes
 * the entry out first, under the lock, settles whether the callback runs.
 */
#include "sandbox/quarn/call_journal.h"

#include <algorithm>
#include <thread>

#include "absl/strings/match.h"

namespace vorn::sandbox::quarn {

std::optional<std::string> CallRecord::Value(const std::string& key) const {
  for (const auto& [k, v] : metadata) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// The added dot pins the pattern to a whole service name: "Core/ListNodes" matches
// "/pkg.Core/ListNodes" but not "/pkg.MyCore/ListNodes".
bool MethodMatches(const std::string& pattern, const std::string& full_method) {
  if (pattern.empty() || pattern == full_method) return true;
  // "Service/Method" against "/package.Service/Method".
  return absl::EndsWith(full_method, "." + pattern);
}

void CallJournal::Record(CallRecord record) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(record));
  while (calls_.size() > capacity_) calls_.pop_front();
}

std::vector<CallRecord> CallJournal::Calls() const {
  std::lock_guard lock(mu_);
  return {calls_.begin(), calls_.end()};
}

std::vector<CallRecord> CallJournal::CallsOf(const std::string& method) const {
  std::lock_guard lock(mu_);
  std::vector<CallRecord> out;
  for (const auto& c : calls_) {
    if (MethodMatches(method, c.method)) out.push_back(c);
  }
  return out;
}

void CallJournal::Clear() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

void CallJournal::Inject(InjectedError error) {
  std::lock_guard lock(mu_);
  errors_.push_back(std::move(error));
}

void CallJournal::ClearErrors() {
  std::lock_guard lock(mu_);
  errors_.clear();
}

std::optional<grpc::Status> CallJournal::TakeError(const std::string& method) {
  std::lock_guard lock(mu_);
  // Rules are tried in insertion order. One that is still skipping uses up a skip and lets later
  // rules answer the same call. With skip 1 and count 1, the first call passes and the second gets
  // the error and removes the rule.
  for (auto it = errors_.begin(); it != errors_.end(); ++it) {
    if (!MethodMatches(it->method, method)) continue;
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    // Built before the erase below, which invalidates the iterator.
    grpc::Status st(it->code, it->message);
    // A count of 0 is not decremented either, so it lasts like a negative one.
    if (it->count > 0 && --it->count == 0) errors_.erase(it);
    return st;
  }
  return std::nullopt;
}

void CallJournal::Hold(std::string method, int count) {
  std::lock_guard lock(mu_);
  holds_.push_back({std::move(method), count});
}

std::optional<uint64_t> CallJournal::TakeHold(const std::string& method, std::function<void()> release) {
  std::lock_guard lock(mu_);
  for (auto it = holds_.begin(); it != holds_.end(); ++it) {
    if (!MethodMatches(it->method, method)) continue;
    if (it->count > 0 && --it->count == 0) holds_.erase(it);
    const uint64_t ticket = ++next_ticket_;
    held_.emplace(ticket, std::move(release));
    return ticket;
  }
  return std::nullopt;
}

bool CallJournal::Unhold(uint64_t ticket) {
  std::lock_guard lock(mu_);
  return held_.erase(ticket) > 0;
}

void CallJournal::ReleaseHeld() {
  // Swapped out under the lock and run after it is dropped, so a callback may use the journal
  // without deadlocking. From the swap on, Unhold returns false for these tickets.
  std::map<uint64_t, std::function<void()>> held;
  {
    std::lock_guard lock(mu_);
    holds_.clear();
    held.swap(held_);
  }
  // Each answer may wait on the Kubernetes API: a few at a time.
  std::vector<std::function<void()>> answers;
  for (auto& [ticket, release] : held) answers.push_back(std::move(release));
  std::vector<std::thread> threads;
  const size_t n = std::min<size_t>(8, answers.size());
  for (size_t t = 0; t < n; ++t) {
    threads.emplace_back([&answers, t, n] {
      // Threads stride through the list: with 20 answers and 8 threads, thread 0 runs 0, 8 and 16.
      // No index is shared, so no lock is needed.
      for (size_t i = t; i < answers.size(); i += n) answers[i]();
    });
  }
  for (auto& thread : threads) thread.join();
}

size_t CallJournal::Held() const {
  std::lock_guard lock(mu_);
  return held_.size();
}

}  // namespace vorn::sandbox::quarn
