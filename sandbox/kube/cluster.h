// The in-memory store of one sandbox Kubernetes API server (one cluster): the
// registered resources, their objects, one resourceVersion counter, the event
// history that watches read, and the write semantics of the real server
// (optimistic concurrency, status sub-resource, finalizers, generation, a
// custom resource definition's kinds served from its create to its removal).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pkg/kubeclient/machinery/json.h"
#include "pkg/kubeclient/machinery/labels.h"
#include "pkg/kubeclient/machinery/options.h"
#include "pkg/kubeclient/machinery/status.h"
#include "pkg/utils/httpserver/server.h"
#include "sandbox/kube/resource_type.h"

namespace vorn::sandbox::kube {

using kubeclient::Json;

// What an operation answers: HTTP status and body (an object, a list or a Status).
struct Result {
  int code = 200;
  Json body;
};

// metadata.labels of an object; empty when it has none.
kubeclient::Labels LabelsOf(const Json& obj);

// One create or update as admission sees it: the object as it would be
// stored, in the version the request named.
struct AdmissionAttributes {
  std::string operation;  // "CREATE" or "UPDATE"
  ResourceType type;
  std::string subresource;  // "status" or empty
  std::string ns;
  std::string name;
  Json object;
  Json old_object;  // null on CREATE
  bool dry_run = false;
};

class Cluster;
// The refusal that ends the write, or nothing to let it go on. Called with
// no lock held, so it may take its time and read the cluster.
using AdmissionCheck = std::function<std::optional<Result>(Cluster&, const AdmissionAttributes&)>;

class Cluster {
 public:
  explicit Cluster(std::string name);
  ~Cluster();

  const std::string& name() const { return name_; }

  // Serves the resource from now on. Registering a kind again replaces it.
  // A created CustomResourceDefinition registers its kinds itself.
  void Register(ResourceType type);
  // namespaces, configmaps, secrets, events, nodes, services, serviceaccounts,
  // pods, deployments, daemon sets, replica sets, stateful sets, jobs, webhook
  // configurations and custom resource definitions.
  void RegisterBuiltIns();
  std::optional<ResourceType> Find(std::string_view group, std::string_view version, std::string_view plural) const;
  std::optional<ResourceType> FindKind(std::string_view api_version, std::string_view kind) const;
  std::vector<ResourceType> Types() const;
  // Every later create and update passes the check before it is stored.
  void SetAdmission(AdmissionCheck check);

  Result Create(const ResourceType& t, const std::string& ns, Json body, bool dry_run = false);
  Result Get(const ResourceType& t, const std::string& ns, const std::string& name);
  Result List(const ResourceType& t, const std::string& ns, const kubeclient::ListOptions& opts);
  // status: a PUT to the status sub-resource.
  Result Update(const ResourceType& t, const std::string& ns, const std::string& name, Json body, bool status,
                bool dry_run = false);
  Result Patch(const ResourceType& t, const std::string& ns, const std::string& name, std::string_view content_type,
               const std::string& body, bool status, bool dry_run = false);
  // Deleting a CustomResourceDefinition deletes its kind's objects; it goes,
  // and its kinds with it, when the last of them is gone.
  Result Delete(const ResourceType& t, const std::string& ns, const std::string& name,
                const kubeclient::DeleteOptions& opts, bool dry_run = false);
  Result DeleteCollection(const ResourceType& t, const std::string& ns, const kubeclient::ListOptions& list_opts,
                          const kubeclient::DeleteOptions& opts);

  // Streams a watch into the response until its timeout, the client leaving,
  // DropWatches or Stop. `present`, when set, gives the form each event's
  // object is sent in (a Table row for kubectl).
  void Watch(const ResourceType& t, const std::string& ns, const kubeclient::ListOptions& opts,
             utils::httpserver::ResponseWriter& w, std::function<Json(const Json&)> present = nullptr);

  // Test hooks.
  // Forgets the event history: watches from an older resourceVersion get 410.
  void CompactHistory();
  void SetHistoryLimit(size_t events);
  // Breaks every open watch stream (the clients see a broken transfer).
  void DropWatches();
  // Ends every open watch stream cleanly, as the server's timeout does.
  void EndWatches();
  void SetBookmarkInterval(std::chrono::milliseconds interval);
  // Watches currently streaming.
  int ActiveWatches() const;
  uint64_t ResourceVersion() const;
  // Ends every watch; later ones end at once.
  void Stop();

 private:
  struct Event {
    uint64_t rv;
    std::string storage;
    std::string ns;
    std::string type;
    Json object;
    Json prev;  // the state before, null for ADDED
  };
  using ObjectKey = std::pair<std::string, std::string>;  // namespace, name
  using Objects = std::map<ObjectKey, Json>;

  Objects& StorageLocked(const ResourceType& t) { return storage_[t.StorageKey()]; }
  ObjectKey KeyOf(const ResourceType& t, const std::string& ns, const std::string& name) const {
    return {t.namespaced ? ns : "", name};
  }
  // The stored object, or null.
  const Json* FindLocked(const ResourceType& t, const ObjectKey& key) {
    auto& objects = StorageLocked(t);
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : &it->second;
  }
  uint64_t NextRvLocked() { return ++rv_; }
  void RecordLocked(const ResourceType& t, const std::string& ns, std::string type, const Json& obj, Json prev);
  Json ForVersion(const ResourceType& t, Json obj) const;
  std::string NewUid();
  std::string GenerateName(const std::string& base);
  Result StoreUpdateLocked(const ResourceType& t, const ObjectKey& key, const Json& existing, Json updated, bool dry_run);
  Result DeleteLocked(const ResourceType& t, const ObjectKey& key, const kubeclient::DeleteOptions& opts, bool dry_run);
  // Marks the definition deleted and deletes its kind's objects.
  Result DeleteDefinitionLocked(const ResourceType& t, const ObjectKey& key, const Json& existing, bool dry_run);
  // Called after an object left the storage.
  void RemovedLocked(const ResourceType& t, const Json& gone);
  // Lets the definition whose kind is kept under `storage` go once no object
  // of that kind is left.
  void FinishDefinitionLocked(const std::string& storage);
  // The definition is gone: so are its kinds and any object of them left.
  void ForgetDefinitionLocked(const Json& crd);

  const std::string name_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, ResourceType> types_;  // "group/version/plural"
  AdmissionCheck admission_;
  std::map<std::string, Objects> storage_;
  // Storage key of a kind whose definition is being deleted -> the
  // definition's name.
  std::map<std::string, std::string> terminating_;
  uint64_t rv_ = 0;
  std::deque<Event> history_;
  size_t history_limit_ = 200000;
  uint64_t compacted_rv_ = 0;  // events up to this one are gone
  uint64_t watch_epoch_ = 0;   // changed by DropWatches
  uint64_t end_epoch_ = 0;     // changed by EndWatches
  int active_watches_ = 0;
  bool stopping_ = false;
  std::chrono::milliseconds bookmark_interval_{std::chrono::seconds(60)};
  std::mt19937_64 rng_;
};

}  // namespace vorn::sandbox::kube
