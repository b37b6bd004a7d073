/*
 * Mirrors a server's objects in a local cache and tells handlers what changed. Run repeats
 * ListAndWatch, in which ApplyList reconciles the cache with a full list and WatchHandler then
 * applies events one by one. Each cache write and its hand-out happen together under mu_, so all
 * listeners queue changes in the same order; their own threads make the calls. Sync state and the
 * version to resume from sit under sync_mu_. Where both locks are held, mu_ is taken first.
 */
#include "pkg/kubeclient/client/informer.h"

#include <random>
#include <unordered_set>

#include "glog/logging.h"

namespace vorn::kubeclient::inline client {
namespace {

std::string RvOf(const StoredObject& o) { return o.meta ? o.meta->resource_version : std::string(); }

}  // namespace

// Delivers one handler's notifications on its own thread, from an unbounded
// queue, so a slow handler holds up neither the cache nor other handlers.
class SharedIndexInformer::Listener {
 public:
  explicit Listener(std::shared_ptr<ResourceEventHandler> handler) : handler_(std::move(handler)) {}
  ~Listener() { StopAndJoin(); }

  // Notifications pushed before Start wait in the queue, so a handler added before Run misses
  // none.
  void Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  }
  void Push(Notification n) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(n));
    cv_.notify_one();
  }
  void StopAndJoin() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      cv_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Loop() {
    for (;;) {
      Notification n;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Stopping wins over a non-empty queue: notifications still waiting are dropped, and the
        // join waits for one handler call at most.
        if (stopping_) return;
        n = std::move(queue_.front());
        queue_.pop_front();
      }
      switch (n.kind) {
        case Notification::kAdd:
          handler_->OnAdd(n.obj, n.flag);
          break;
        case Notification::kUpdate:
          handler_->OnUpdate(n.old_obj, n.obj);
          break;
        case Notification::kDelete:
          handler_->OnDelete(n.obj, n.flag);
          break;
      }
    }
  }

  std::shared_ptr<ResourceEventHandler> handler_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Notification> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

SharedIndexInformer::SharedIndexInformer(ListWatch lw, InformerOptions options)
    : lw_(std::move(lw)),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : RealClock()),
      indexer_(std::make_shared<Indexer>(options_.indexers)) {}

SharedIndexInformer::~SharedIndexInformer() {
  std::vector<std::unique_ptr<Listener>> listeners;
  {
    std::lock_guard lock(mu_);
    listeners.swap(listeners_);
  }
  for (auto& l : listeners) l->StopAndJoin();
}

bool SharedIndexInformer::SetTransform(TransformFunc transform) {
  if (started_.load()) return false;
  transform_ = std::move(transform);
  return true;
}

bool SharedIndexInformer::HasSynced() const {
  std::lock_guard lock(sync_mu_);
  return synced_;
}

bool SharedIndexInformer::WaitForCacheSync(std::stop_token stop) const {
  std::unique_lock lock(sync_mu_);
  sync_cv_.wait(lock, stop, [&] { return synced_ || stopped_.load(); });
  return synced_;
}

std::string SharedIndexInformer::LastSyncResourceVersion() const {
  std::lock_guard lock(sync_mu_);
  return last_rv_;
}

bool SharedIndexInformer::AddEventHandler(std::shared_ptr<ResourceEventHandler> handler) {
  std::lock_guard lock(mu_);
  if (stopped_.load()) {
    LOG(WARNING) << "handler was not added to shared informer because it has stopped already";
    return false;
  }
  auto l = std::make_unique<Listener>(std::move(handler));
  // Under the lock no change slips between this snapshot and the first
  // change handed to the new listener.
  for (auto& obj : indexer_->List()) l->Push(Notification{Notification::kAdd, {}, std::move(obj), true});
  if (running_) l->Start();
  listeners_.push_back(std::move(l));
  return true;
}

void SharedIndexInformer::DistributeLocked(const Notification& n) {
  for (auto& l : listeners_) l->Push(n);
}

void SharedIndexInformer::Run(std::stop_token stop) {
  if (started_.exchange(true)) return;
  {
    std::lock_guard lock(mu_);
    running_ = true;
    for (auto& l : listeners_) l->Start();
  }
  std::thread resync;
  if (options_.resync.count() > 0) resync = std::thread([this, stop] { ResyncLoop(stop); });

  Backoff backoff(options_.list_backoff, clock_);
  while (!stop.stop_requested()) {
    backoff.TryBegins();
    absl::Status st = ListAndWatch(stop);
    if (stop.stop_requested()) break;
    if (!st.ok()) LOG(WARNING) << "informer list and watch: " << st;
    // ListAndWatch gives OK only once stop is requested, so a pass that gets here has failed and
    // must pause before it lists again.
    if (!clock_->SleepFor(backoff.Next(), stop)) break;
  }

  if (resync.joinable()) resync.join();
  std::vector<Listener*> to_stop;
  {
    std::lock_guard lock(mu_);
    stopped_.store(true);
    running_ = false;
    for (auto& l : listeners_) to_stop.push_back(l.get());
  }
  // Joined without mu_, because a handler in mid-call may itself be waiting for it, as in
  // AddEventHandler.
  for (auto* l : to_stop) l->StopAndJoin();
  {
    // stopped_ was set without sync_mu_. Notifying under it keeps a waiter that has just checked
    // its condition from sleeping through this wake-up.
    std::lock_guard lock(sync_mu_);
    sync_cv_.notify_all();
  }
}

absl::Status SharedIndexInformer::NoteExpired(absl::Status err) {
  if (IsApiExpired(err)) {
    std::lock_guard lock(sync_mu_);
    expired_ = true;
  }
  return err;
}

absl::Status SharedIndexInformer::ListAndWatch(std::stop_token stop) {
  ListOptions lo;
  {
    std::lock_guard lock(sync_mu_);
    // The first list sends "0". After a watch that had reached "57" breaks, the next list sends
    // "57"; after an expiry the old version is not sent again.
    lo.resource_version = expired_ ? "" : (last_rv_.empty() ? "0" : last_rv_);
  }
  auto list = lw_.list(lo, stop);
  if (!list.ok()) return NoteExpired(list.status());
  if (auto st = ApplyList(std::move(*list)); !st.ok()) return st;

  static thread_local std::mt19937 rng{std::random_device{}()};
  while (!stop.stop_requested()) {
    ListOptions wo;
    wo.resource_version = LastSyncResourceVersion();
    wo.allow_watch_bookmarks = true;
    auto min = options_.min_watch_timeout.count();
    // The random share spreads out the ends of watches opened together: with the default of 300
    // seconds, each asks for 300 to 600.
    wo.timeout_seconds = min + std::uniform_int_distribution<int64_t>(0, min)(rng);
    auto began = std::chrono::steady_clock::now();
    auto w = lw_.watch(wo, stop);
    if (!w.ok()) return NoteExpired(w.status());
    // Carries a stop request to the stream while WatchHandler sits in Next. Declared after w, so
    // it is destroyed first and cannot reach a stream that is gone.
    std::stop_callback on_stop(stop, [&] { (*w)->Stop(); });
    int before = events_seen_.load();
    if (auto st = WatchHandler(**w, stop); !st.ok()) return st;
    // A watch the server ends at once, with nothing in it, is not normal.
    if (events_seen_.load() == before && std::chrono::steady_clock::now() - began < std::chrono::seconds(1) &&
        !stop.stop_requested()) {
      // An error leads back to the pause in Run; carrying on here would reopen watches in a tight
      // loop. Bookmarks alone do not count as events.
      return absl::UnavailableError("very short watch: the server ended the watch at once");
    }
  }
  return absl::OkStatus();
}

// Announces only the difference from the cache. With a at version 5 and b at 6 cached, a list of a
// at 5 and c at 9 gives an add for c, a delete for b and nothing for a. Holding mu_ throughout
// keeps a new handler from getting a half-applied snapshot.
absl::Status SharedIndexInformer::ApplyList(ListResult list) {
  std::lock_guard lock(mu_);
  bool initial;
  {
    std::lock_guard sl(sync_mu_);
    initial = !synced_;
  }
  std::unordered_set<std::string> seen;
  for (auto& item : list.items) {
    if (transform_) item = transform_(std::move(item));
    std::string key = item.Key();
    seen.insert(key);
    auto old = indexer_->Upsert(item);
    if (!old) {
      DistributeLocked(Notification{Notification::kAdd, {}, std::move(item), initial});
    } else if (RvOf(*old) != RvOf(item)) {
      DistributeLocked(Notification{Notification::kUpdate, std::move(*old), std::move(item), false});
    }
  }
  for (const auto& key : indexer_->ListKeys()) {
    if (seen.contains(key)) continue;
    if (auto old = indexer_->Delete(key)) DistributeLocked(Notification{Notification::kDelete, {}, std::move(*old), true});
  }
  {
    std::lock_guard sl(sync_mu_);
    last_rv_ = list.resource_version;
    expired_ = false;
    synced_ = true;
    sync_cv_.notify_all();
  }
  return absl::OkStatus();
}

// The cache, not the event type, decides what is announced: ADDED for a cached key becomes an
// update, and an object with the cached version is stored without any notification.
void SharedIndexInformer::ApplyUpsert(StoredObject obj, bool in_initial_list) {
  std::lock_guard lock(mu_);
  auto old = indexer_->Upsert(obj);
  if (!old) {
    DistributeLocked(Notification{Notification::kAdd, {}, std::move(obj), in_initial_list});
  } else if (RvOf(*old) != RvOf(obj)) {
    DistributeLocked(Notification{Notification::kUpdate, std::move(*old), std::move(obj), false});
  }
}

void SharedIndexInformer::ApplyDelete(const std::string& key, bool final_state_unknown, const StoredObject* last) {
  std::lock_guard lock(mu_);
  auto old = indexer_->Delete(key);
  if (!old) return;
  DistributeLocked(Notification{Notification::kDelete, {}, last ? *last : *old, final_state_unknown});
}

absl::Status SharedIndexInformer::WatchHandler(EventStream& stream, std::stop_token stop) {
  while (auto ev = stream.Next()) {
    if (ev->type == kEventError) {
      return NoteExpired(ApiError(ev->status.value_or(InternalErrorStatus("watch ended with an error event"))));
    }
    // Read before the transform, which is handed the object by move and may drop its meta.
    std::string rv = RvOf(ev->object);
    // Bookmarks carry only meta, so they must be handled before the check for an object below.
    // They advance the version and leave the cache alone.
    if (ev->type == kEventBookmark) {
      std::lock_guard lock(sync_mu_);
      if (!rv.empty()) last_rv_ = rv;
      continue;
    }
    if (!ev->object.object) continue;
    StoredObject obj = transform_ ? transform_(std::move(ev->object)) : std::move(ev->object);
    ++events_seen_;
    if (ev->type == kEventAdded || ev->type == kEventModified) {
      ApplyUpsert(std::move(obj), false);
    } else if (ev->type == kEventDeleted) {
      ApplyDelete(obj.Key(), false, &obj);
    } else {
      LOG(WARNING) << "informer: unknown watch event type " << ev->type;
      continue;
    }
    // The version moves on only after the cache has the change, so a watch resumed from it cannot
    // skip one. ApplyUpsert and ApplyDelete have released mu_ by now, which keeps the lock order.
    std::lock_guard lock(sync_mu_);
    if (!rv.empty()) last_rv_ = rv;
  }
  if (stop.stop_requested()) return absl::OkStatus();
  return stream.EndStatus();
}

void SharedIndexInformer::ResyncLoop(std::stop_token stop) {
  while (clock_->SleepFor(options_.resync, stop)) {
    std::lock_guard lock(mu_);
    // Taking mu_ and using the same queues keeps resync updates in order with real changes.
    for (auto& obj : indexer_->List()) DistributeLocked(Notification{Notification::kUpdate, obj, obj, false});
  }
}

}  // namespace vorn::kubeclient::client
