/*
 * Keeps one shared informer per type, runs each on its own thread, and answers lookups from an
 * indexer. InformerFor registers informers, Start launches those not yet started, and
 * WaitForCacheSync reports on the started ones. mu_ guards the maps and the task list but is
 * released before any wait or join. Shutdown and the destructor both take the tasks out under the
 * lock; only the destructor asks them to stop.
 */
#include "pkg/kubeclient/client/informer_factory.h"

namespace vorn::kubeclient::inline client {

SharedInformerFactory::SharedInformerFactory(std::chrono::nanoseconds default_resync, Options options)
    : default_resync_(default_resync), options_(std::move(options)) {}

SharedInformerFactory::~SharedInformerFactory() {
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.request_stop();
  // jthread joins as it goes.
}

std::shared_ptr<SharedIndexInformer> SharedInformerFactory::InformerFor(std::type_index type,
                                                                        const NewInformerFunc& make_informer) {
  std::lock_guard lock(mu_);
  if (auto it = informers_.find(type); it != informers_.end()) return it->second;
  auto resync = default_resync_;
  if (auto it = options_.custom_resync.find(type); it != options_.custom_resync.end()) resync = it->second;
  auto informer = make_informer(resync);
  informers_[type] = informer;
  return informer;
}

void SharedInformerFactory::Start(std::stop_token stop) {
  std::lock_guard lock(mu_);
  if (shutting_down_) return;
  for (auto& [type, informer] : informers_) {
    // Start may be called again after more InformerFor calls; informers already started keep the
    // token they were given first.
    if (started_[type]) continue;
    started_[type] = true;
    // The task stops on the caller's signal, or when the factory is destroyed.
    tasks_.emplace_back([informer = informer, stop](std::stop_token own) {
      // Either token ends the run. The callbacks are declared after the source they use, so they
      // are gone before it is.
      std::stop_source both;
      std::stop_callback a(stop, [&] { both.request_stop(); });
      std::stop_callback b(own, [&] { both.request_stop(); });
      informer->Run(both.get_token());
    });
  }
}

std::map<std::type_index, bool> SharedInformerFactory::WaitForCacheSync(std::stop_token stop) {
  std::map<std::type_index, std::shared_ptr<SharedIndexInformer>> started;
  {
    std::lock_guard lock(mu_);
    for (auto& [type, informer] : informers_) {
      if (started_[type]) started[type] = informer;
    }
  }
  std::map<std::type_index, bool> out;
  for (auto& [type, informer] : started) out[type] = informer->WaitForCacheSync(stop);
  return out;
}

void SharedInformerFactory::Shutdown() {
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lock(mu_);
    shutting_down_ = true;
    tasks.swap(tasks_);
  }
  // Joins without requesting a stop, so the token given to Start must be triggered or this blocks.
  for (auto& t : tasks) {
    if (t.joinable()) t.join();
  }
}

std::vector<StoredObject> GenericLister::List(const Selector& selector) const {
  std::vector<StoredObject> out;
  for (auto& o : indexer_->List()) {
    if (selector.Empty() || selector.Matches(o.meta->labels)) out.push_back(std::move(o));
  }
  return out;
}

absl::StatusOr<StoredObject> GenericLister::Get(const std::string& key) const {
  auto o = indexer_->GetByKey(key);
  // Only the indexer is asked, so an object that has not reached it yet is also reported as not
  // found.
  if (!o) return NewNotFound(group_, resource_, key);
  return *o;
}

}  // namespace vorn::kubeclient::client
