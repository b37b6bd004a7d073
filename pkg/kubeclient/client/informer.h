// The shared index informer: lists a kind, then watches it from the list's
// resourceVersion, keeps the cache current, and hands every change to its
// handlers. The cache is updated before a change is handed out, so a handler
// that reads the cache sees at least what it was told.
//
// Relists after a 410 (history gone) or a broken stream, with exponential
// back-off; a watch the server ends cleanly is resumed from the last
// resourceVersion. A relist hands out only real changes: objects with the
// resourceVersion already cached are not announced again, objects that
// vanished are deleted as "final state unknown".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/backoff.h"
#include "pkg/kubeclient/client/clock.h"
#include "pkg/kubeclient/client/store.h"
#include "pkg/kubeclient/machinery/options.h"
#include "pkg/kubeclient/machinery/status.h"

namespace vorn::kubeclient::inline client {

struct ListResult {
  std::vector<StoredObject> items;
  std::string resource_version;
};

struct ObjectEvent {
  std::string type;
  StoredObject object;            // ADDED, MODIFIED, DELETED, BOOKMARK (meta only)
  std::optional<Status> status;   // ERROR
};

class EventStream {
 public:
  virtual ~EventStream() = default;
  virtual std::optional<ObjectEvent> Next() = 0;
  virtual void Stop() = 0;
  // OK when the server ended the stream cleanly.
  virtual absl::Status EndStatus() const = 0;
};

// The stop token ends a call in flight when the informer stops.
struct ListWatch {
  std::function<absl::StatusOr<ListResult>(const ListOptions&, std::stop_token)> list;
  std::function<absl::StatusOr<std::unique_ptr<EventStream>>(const ListOptions&, std::stop_token)> watch;
};

// Called on the handler's own thread, one change at a time, in order.
class ResourceEventHandler {
 public:
  virtual ~ResourceEventHandler() = default;
  virtual void OnAdd(const StoredObject& obj, bool in_initial_list) = 0;
  // A resync gives old and new with the same resourceVersion.
  virtual void OnUpdate(const StoredObject& old_obj, const StoredObject& new_obj) = 0;
  // final_state_unknown: the object vanished while no watch was open; obj is
  // the last state the cache had.
  virtual void OnDelete(const StoredObject& obj, bool final_state_unknown) = 0;
};

// A handler of plain functions; unset ones are skipped.
struct ResourceEventHandlerFuncs final : ResourceEventHandler {
  std::function<void(const StoredObject&, bool)> add;
  std::function<void(const StoredObject&, const StoredObject&)> update;
  std::function<void(const StoredObject&, bool)> del;
  void OnAdd(const StoredObject& o, bool initial) override {
    if (add) add(o, initial);
  }
  void OnUpdate(const StoredObject& a, const StoredObject& b) override {
    if (update) update(a, b);
  }
  void OnDelete(const StoredObject& o, bool unknown) override {
    if (del) del(o, unknown);
  }
};

// Applied to every object before it enters the cache.
using TransformFunc = std::function<StoredObject(StoredObject)>;

struct InformerOptions {
  // Period at which every cached object is handed to the handlers again as an
  // update; zero means never.
  std::chrono::nanoseconds resync{0};
  Indexers indexers;
  std::shared_ptr<Clock> clock;  // the real clock when unset
  // Pauses before a list after the last list or watch failed; a watch that
  // ran for over two minutes starts them anew.
  BackoffPolicy list_backoff{.initial = std::chrono::milliseconds(800),
                             .factor = 2,
                             .cap = std::chrono::seconds(30),
                             .healthy_run = std::chrono::minutes(2)};
  // Watches ask the server to end them after this long times 1 to 2.
  std::chrono::seconds min_watch_timeout = std::chrono::minutes(5);
};

class SharedIndexInformer {
 public:
  SharedIndexInformer(ListWatch lw, InformerOptions options);
  ~SharedIndexInformer();
  SharedIndexInformer(const SharedIndexInformer&) = delete;
  SharedIndexInformer& operator=(const SharedIndexInformer&) = delete;

  // Runs until stop is requested; joins every thread it started before it
  // returns. Runs once: a second call returns at once.
  void Run(std::stop_token stop);

  // A handler added while running first gets an add for every cached object.
  // False when the informer has already stopped.
  bool AddEventHandler(std::shared_ptr<ResourceEventHandler> handler);

  // True once the first list is in the cache.
  bool HasSynced() const;
  // Blocks until synced (true) or stop is requested (false).
  bool WaitForCacheSync(std::stop_token stop) const;
  std::shared_ptr<Indexer> GetIndexer() const { return indexer_; }
  std::string LastSyncResourceVersion() const;
  // Before Run only; gives false once running.
  bool SetTransform(TransformFunc transform);
  bool IsStopped() const { return stopped_.load(); }

 private:
  struct Notification {
    enum Kind { kAdd, kUpdate, kDelete } kind;
    StoredObject old_obj;
    StoredObject obj;
    bool flag = false;  // in_initial_list or final_state_unknown
  };
  class Listener;

  // Reflector: one list and the watches after it.
  absl::Status ListAndWatch(std::stop_token stop);
  absl::Status ApplyList(ListResult list);
  // Handles a watch's events until it ends; error when it broke.
  absl::Status WatchHandler(EventStream& stream, std::stop_token stop);
  void ResyncLoop(std::stop_token stop);
  // A 410 makes the next list ask for the newest state; gives err back.
  absl::Status NoteExpired(absl::Status err);

  void ApplyUpsert(StoredObject obj, bool in_initial_list);
  void ApplyDelete(const std::string& key, bool final_state_unknown, const StoredObject* last);
  void DistributeLocked(const Notification& n);

  ListWatch lw_;
  InformerOptions options_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Indexer> indexer_;
  TransformFunc transform_;

  // Guards the cache writes together with their hand-out, and the listeners.
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  bool running_ = false;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};

  mutable std::mutex sync_mu_;
  mutable std::condition_variable_any sync_cv_;
  bool synced_ = false;
  std::string last_rv_;
  bool expired_ = false;  // the next list asks for the newest state
  std::atomic<int> events_seen_{0};
};

}  // namespace vorn::kubeclient::client
