// The bytes of answers that wait for slow readers, over every connection of a
// server, and the bound on them: past it, the connections whose answers have
// moved least recently are closed first, so that readers who never read
// cannot hold the process's memory. An answer closed for room stays counted
// until its writer lets it go: until then its bytes are still held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace vorn::utils::httpserver {

class WaitingAnswers {
 public:
  // One connection's waiting answer. Owned by its connection; Release must
  // come before the connection closes its socket.
  struct Entry {
    // Ends the connection, so that its writer fails and releases the entry;
    // called under the registry's lock, so it must not wait.
    std::function<void()> close;
    uint64_t bytes = 0;
    std::chrono::steady_clock::time_point moved;
    bool held = false;
    bool closing = false;   // closed for room, not yet released; out of the list
    Entry* prev = nullptr;  // older moves first
    Entry* next = nullptr;
  };

  // 0: no bound.
  explicit WaitingAnswers(uint64_t bound) : bound_(bound) {}

  // `bytes` of an answer wait for its reader, or are about to be written
  // (replacing what the entry held). Past the bound, the others that moved
  // least recently are closed until the rest fits.
  void Hold(Entry& entry, std::function<void()> close, uint64_t bytes);
  // As Hold, for a writer about to make room for `bytes` and free to wait:
  // while past the bound with every other answer already closed for room,
  // waits (at most `limit`) for them to let their bytes go, so that answers
  // being written cannot pile up beyond the bound either.
  void HoldWithin(Entry& entry, std::function<void()> close, uint64_t bytes,
                  std::chrono::steady_clock::duration limit);
  // The reader took some: `bytes` are held still, and it counts as moving.
  void Moved(Entry& entry, uint64_t bytes);
  void Release(Entry& entry);

  uint64_t Bytes() const;
  // Connections closed for room since the last call, when a line about them
  // is due (at most one every `interval`).
  std::optional<int64_t> DueClosedCount(std::chrono::steady_clock::duration interval);

 private:
  void HoldLocked(Entry& entry, std::function<void()> close, uint64_t bytes);
  void UnlinkLocked(Entry& entry);
  void AppendLocked(Entry& entry);

  const uint64_t bound_;
  mutable std::mutex mu_;
  std::condition_variable released_;
  uint64_t bytes_ = 0;
  Entry* oldest_ = nullptr;
  Entry* newest_ = nullptr;
  int64_t closed_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_line_;
};

}  // namespace vorn::utils::httpserver
