/*
 * Acts as an in-memory Kubernetes API server: objects are JSON in per-type storage keyed by
 * namespace and name, and requests get back a status code and a JSON body. Each stored change
 * takes the next number of one cluster-wide counter as its resourceVersion and is appended to a
 * bounded history, which watches replay from the number they have reached. Updates, patches and
 * finalizer-driven deletes meet in StoreUpdateLocked, while creates and immediate deletes store
 * and record by themselves. mu_ guards the shared state, and methods ending in Locked expect it
 * held. Admission checks run with it released, so callers look at the state again afterwards.
 */
#include "sandbox/kube/cluster.h"

#include <algorithm>
#include <set>
#include <variant>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "glog/logging.h"
#include "pkg/kubeclient/machinery/fields.h"
#include "pkg/kubeclient/machinery/labels.h"
#include "pkg/kubeclient/machinery/merge_patch.h"
#include "pkg/kubeclient/machinery/resource.h"
#include "pkg/kubeclient/machinery/time.h"
#include "sandbox/kube/name_rules.h"

namespace vorn::sandbox::kube {
namespace k = kubeclient;
namespace {

// DeleteDefinitionLocked adds this finalizer to keep a definition in place until its objects are
// gone; FinishDefinitionLocked takes it off.
constexpr char kCrdCleanupFinalizer[] = "customresourcecleanup.apiextensions.k8s.io";
constexpr char kConflictText[] = "the object has been modified; please apply your changes to the latest version and try again";

Result Fail(const k::Status& s) { return Result{s.code, Json(s)}; }

// Makes an empty metadata object when there is none, and replaces one of another JSON type, so
// callers can assign fields without checking first.
Json& Meta(Json& obj) {
  if (!obj.contains("metadata") || !obj["metadata"].is_object()) obj["metadata"] = Json::object();
  return obj["metadata"];
}

// Missing metadata, a missing key and a value that is not a string all give "". Callers therefore
// can't tell an absent field from an empty one, and a numeric resourceVersion counts as not given.
std::string MetaString(const Json& obj, const char* key) {
  auto m = obj.find("metadata");
  if (m == obj.end() || !m->is_object()) return "";
  auto v = m->find(key);
  if (v == m->end() || !v->is_string()) return "";
  return v->get<std::string>();
}

std::vector<std::string> Finalizers(const Json& obj) {
  std::vector<std::string> out;
  auto m = obj.find("metadata");
  if (m == obj.end() || !m->is_object()) return out;
  auto f = m->find("finalizers");
  if (f == m->end() || !f->is_array()) return out;
  for (const auto& e : *f) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

// An explicit null timestamp counts as not deleting, the same as an absent one.
bool Deleting(const Json& obj) {
  auto m = obj.find("metadata");
  return m != obj.end() && m->is_object() && m->contains("deletionTimestamp") && !(*m)["deletionTimestamp"].is_null();
}

struct Filter {
  k::Selector labels;
  k::FieldSelector fields;
  // An empty selector lets everything through, and when both are set both must match. The field
  // map holds just the two fields that MakeFilter accepts; a cluster-scoped object has "" as its
  // namespace.
  bool Matches(const Json& obj) const {
    if (!labels.Empty() && !labels.Matches(LabelsOf(obj))) return false;
    if (!fields.Empty()) {
      std::map<std::string, std::string> f{{"metadata.name", MetaString(obj, "name")},
                                           {"metadata.namespace", MetaString(obj, "namespace")}};
      if (!fields.Matches(f)) return false;
    }
    return true;
  }
};

absl::StatusOr<Filter> MakeFilter(const k::ListOptions& o) {
  Filter f;
  auto l = k::Selector::Parse(o.label_selector);
  if (!l.ok()) return l.status();
  f.labels = std::move(*l);
  auto fs = k::FieldSelector::Parse(o.field_selector);
  if (!fs.ok()) return fs.status();
  // Other fields are refused here because Matches has no values for them, and a selector on one
  // would quietly give wrong results instead of an error.
  for (const auto& r : fs->Requirements()) {
    if (r.field != "metadata.name" && r.field != "metadata.namespace") {
      return absl::InvalidArgumentError(absl::StrCat("field label not supported: ", r.field));
    }
  }
  f.fields = std::move(*fs);
  return f;
}

// The object without the parts that do not count as a spec change.
Json SpecPart(Json obj) {
  // Everything outside metadata and status counts as spec, so a changed ConfigMap "data" member
  // would differ here as much as a changed "spec".
  if (obj.is_object()) {
    obj.erase("metadata");
    obj.erase("status");
  }
  return obj;
}

// Equal as JSON values, whatever the order of object members.
bool Same(const Json& a, const Json& b) { return nlohmann::json(a) == nlohmann::json(b); }

// Used to tell whether a write changes anything: the resourceVersion and managedFields may differ
// between two objects that are otherwise the same.
Json StripRv(Json obj) {
  if (obj.is_object() && obj.contains("metadata") && obj["metadata"].is_object()) {
    obj["metadata"].erase("resourceVersion");
    obj["metadata"].erase("managedFields");
  }
  return obj;
}

std::string NowText() { return k::FormatRfc3339(k::Time::Now().value.value()); }

k::Status InvalidOne(const ResourceType& t, const std::string& name, std::string field, std::string reason,
                     std::string message) {
  return k::InvalidStatus(t.group, t.kind, name, {k::StatusCause{std::move(reason), std::move(message), std::move(field)}});
}

// The object an update would store over `existing`, or the failure that ends it.
std::variant<Result, Json> PreparedUpdate(const ResourceType& t, const std::string& ns, const std::string& name,
                                          const Json& existing, const Json& body, bool status) {
  // The body has to repeat the name from the URL; a missing name reads as "" and is refused too.
  // This function touches no shared state, so Update can run it again on a newer object.
  std::string body_name = MetaString(body, "name");
  if (body_name != name) {
    return Fail(k::BadRequestStatus(absl::StrCat("the name of the object (", body_name,
                                                 ") does not match the name on the URL (", name, ")")));
  }
  if (t.namespaced) {
    // A body without a namespace is accepted, since the old object's namespace is copied in
    // further down.
    std::string body_ns = MetaString(body, "namespace");
    if (!body_ns.empty() && body_ns != ns) {
      return Fail(k::BadRequestStatus("the namespace of the provided object does not match the namespace sent on the request"));
    }
  }
  std::string rv = MetaString(body, "resourceVersion");
  // Without a resourceVersion the write would overwrite whatever is stored, so it needs a type
  // that allows that. Status writes are let through without one.
  if (rv.empty() && !status && !t.allow_unconditional_update) {
    return Fail(InvalidOne(t, name, "metadata.resourceVersion", "FieldValueInvalid",
                           "Invalid value: 0x0: must be specified for an update"));
  }
  // Optimistic locking: a body read at "5" is refused with a conflict once the stored object is at
  // "7". The versions are compared as text, not as numbers.
  if (!rv.empty() && rv != MetaString(existing, "resourceVersion")) {
    return Fail(k::ConflictStatus(t.group, t.plural, name, kConflictText));
  }
  Json updated;
  // A status write starts from the stored object and takes over the status alone, so changes to
  // spec, labels or finalizers in the same body are dropped. A body without a status removes the
  // stored one.
  if (status) {
    updated = existing;
    if (body.contains("status")) {
      updated["status"] = body["status"];
    } else {
      updated.erase("status");
    }
  } else {
    updated = kubeclient::WithTypeMeta(body, t.kind, t.GroupVersion());
    Json& meta = Meta(updated);
    // Relies on stored objects having metadata, which Create puts there; the const lookup does not
    // add a missing member.
    const Json& old_meta = existing["metadata"];
    // These fields belong to the server, so the client's values are replaced by the stored ones,
    // or removed where nothing is stored. A deletionTimestamp sent for a live object thus cannot
    // start its deletion, and a changed uid has no effect.
    for (const char* f : {"uid", "creationTimestamp", "deletionTimestamp", "deletionGracePeriodSeconds", "generation", "namespace"}) {
      if (old_meta.contains(f)) {
        meta[f] = old_meta[f];
      } else {
        meta.erase(f);
      }
    }
    // The mirror of the status branch: a write to the main resource cannot alter the status. For
    // types without a separate status the member is stored like ordinary content.
    if (t.has_status) {
      if (existing.contains("status")) {
        updated["status"] = existing["status"];
      } else {
        updated.erase("status");
      }
    }
    // Once deletion has begun, finalizers may be removed but not added. With "a" and "b" stored, a
    // body listing "b" passes, while one listing "b" and "c" is refused with "c" named.
    if (Deleting(existing)) {
      auto old_f = Finalizers(existing);
      std::set<std::string> known(old_f.begin(), old_f.end());
      std::vector<std::string> added;
      for (const auto& f : Finalizers(updated)) {
        if (!known.contains(f)) added.push_back(k::Quote(f));
      }
      if (!added.empty()) {
        return Fail(InvalidOne(t, name, "metadata.finalizers", "FieldValueForbidden",
                               "Forbidden: no new finalizers can be added if the object is being deleted, found new "
                               "finalizers []string{" + absl::StrJoin(added, ", ") + "}"));
      }
    }
    // A write that changes just labels or annotations leaves the two spec parts equal, so the
    // generation copied from the stored object stays.
    if (t.tracks_generation && !Same(SpecPart(updated), SpecPart(existing))) {
      meta["generation"] = existing["metadata"].value("generation", 0) + 1;
    }
  }
  return updated;
}

}  // namespace

k::Labels LabelsOf(const Json& obj) {
  k::Labels out;
  if (!obj.is_object()) return out;
  auto m = obj.find("metadata");
  if (m == obj.end() || !m->is_object()) return out;
  auto l = m->find("labels");
  if (l == m->end() || !l->is_object()) return out;
  // Labels whose value is not a string are skipped, so a selector sees them as absent.
  for (auto it = l->begin(); it != l->end(); ++it) {
    if (it->is_string()) out[it.key()] = it->get<std::string>();
  }
  return out;
}

Cluster::Cluster(std::string name) : name_(std::move(name)), rng_(std::random_device{}()) {}

// Running watches use this object's mutex, condition variable and history, so they are told to
// leave before the members are destroyed.
Cluster::~Cluster() { Stop(); }

void Cluster::Register(ResourceType type) {
  std::lock_guard lock(mu_);
  // The key is built from type's strings before the assignment empties them, since std::move by
  // itself moves nothing. Registering the same group, version and plural again replaces the
  // earlier entry.
  types_[type.group + "/" + type.version + "/" + type.plural] = std::move(type);
}

void Cluster::SetAdmission(AdmissionCheck check) {
  std::lock_guard lock(mu_);
  // Create and Update call a copy of the check, so a call already under way finishes with the old
  // one after a replacement.
  admission_ = std::move(check);
}

void Cluster::RegisterBuiltIns() {
  // Short names and categories as a Kubernetes API server's discovery gives
  // them, so that kubectl's "po", "deploy" and "get all" resolve here too.
  struct BuiltInKind {
    const char* group;
    const char* kind;
    const char* plural;
    bool namespaced, has_status, tracks_generation;
    std::vector<std::string> short_names, categories;
  };
  const std::vector<BuiltInKind> kinds = {
      {"", "Namespace", "namespaces", false, true, false, {"ns"}, {}},
      {"", "ConfigMap", "configmaps", true, false, false, {"cm"}, {}},
      {"", "Secret", "secrets", true, false, false, {}, {}},
      {"", "Event", "events", true, false, false, {"ev"}, {}},
      {"", "Node", "nodes", false, true, false, {"no"}, {}},
      {"", "Service", "services", true, true, false, {"svc"}, {"all"}},
      {"", "ServiceAccount", "serviceaccounts", true, false, false, {"sa"}, {}},
      {"", "Pod", "pods", true, true, false, {"po"}, {"all"}},
      {"apps", "Deployment", "deployments", true, true, true, {"deploy"}, {"all"}},
      {"apps", "DaemonSet", "daemonsets", true, true, true, {"ds"}, {"all"}},
      {"apps", "ReplicaSet", "replicasets", true, true, true, {"rs"}, {"all"}},
      {"apps", "StatefulSet", "statefulsets", true, true, true, {"sts"}, {"all"}},
      {"batch", "Job", "jobs", true, true, true, {}, {"all"}},
      {"admissionregistration.k8s.io", "ValidatingWebhookConfiguration", "validatingwebhookconfigurations", false,
       false, true, {}, {"api-extensions"}},
      {"admissionregistration.k8s.io", "MutatingWebhookConfiguration", "mutatingwebhookconfigurations", false, false,
       true, {}, {"api-extensions"}},
      {"apiextensions.k8s.io", "CustomResourceDefinition", "customresourcedefinitions", false, true, true,
       {"crd", "crds"}, {"api-extensions"}},
  };
  // Inside this loop k is the table row and hides the namespace alias k. Register takes mu_
  // itself, so it must not be held here.
  for (const BuiltInKind& k : kinds) {
    ResourceType t = ResourceType::BuiltIn(k.group, "v1", k.kind, k.plural, k.namespaced, k.has_status, k.tracks_generation);
    t.short_names = k.short_names;
    t.categories = k.categories;
    Register(std::move(t));
  }
}

// Hands out a copy, so the caller can use the type without the lock even if its definition is
// removed meanwhile.
std::optional<ResourceType> Cluster::Find(std::string_view group, std::string_view version, std::string_view plural) const {
  std::lock_guard lock(mu_);
  auto it = types_.find(absl::StrCat(std::string(group), "/", std::string(version), "/", std::string(plural)));
  if (it == types_.end()) return std::nullopt;
  return it->second;
}

// Scans all types because the map is keyed by plural, while a manifest carries apiVersion and
// kind.
std::optional<ResourceType> Cluster::FindKind(std::string_view api_version, std::string_view kind) const {
  std::lock_guard lock(mu_);
  for (const auto& [key, t] : types_) {
    if (t.GroupVersion() == api_version && t.kind == kind) return t;
  }
  return std::nullopt;
}

std::vector<ResourceType> Cluster::Types() const {
  std::lock_guard lock(mu_);
  std::vector<ResourceType> out;
  for (const auto& [key, t] : types_) out.push_back(t);
  return out;
}

uint64_t Cluster::ResourceVersion() const {
  std::lock_guard lock(mu_);
  return rv_;
}

// Lays out 128 random bits as a version 4 UUID. The first mask fixes the version digit, so a third
// group of 1234 becomes 4234; the second sets the top two bits of the fourth group to 10, so ffff
// becomes bfff. The generator is shared state, so call this with mu_ held.
std::string Cluster::NewUid() {
  uint64_t a = rng_(), b = rng_();
  a = (a & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
  b = (b & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
  return absl::StrFormat("%08x-%04x-%04x-%04x-%012x", a >> 32, (a >> 16) & 0xffff, a & 0xffff, b >> 48,
                         b & 0xffffffffffffULL);
}

std::string Cluster::GenerateName(const std::string& base) {
  static constexpr char kAlphabet[] = "bcdfghjklmnpqrstvwxz2456789";
  std::string out = base;
  // sizeof counts the terminating zero byte, hence the minus one. Five picks from 27 characters
  // give about 14.3 million suffixes; the caller checks for names already taken.
  for (int i = 0; i < 5; ++i) out += kAlphabet[rng_() % (sizeof(kAlphabet) - 1)];
  return out;
}

// Works on a copy of the stored object and rewrites nothing but apiVersion, so each version of a
// kind shows the same fields.
Json Cluster::ForVersion(const ResourceType& t, Json obj) const {
  obj["apiVersion"] = t.GroupVersion();
  return obj;
}

// The object must already carry its new resourceVersion, because the event's number is read from
// it. prev is the state before the change, or null for a new object; Watch needs it to tell
// whether the object matched a selector before.
void Cluster::RecordLocked(const ResourceType& t, const std::string& ns, std::string type, const Json& obj, Json prev) {
  uint64_t rv = 0;
  absl::SimpleAtoi(MetaString(obj, "resourceVersion"), &rv);
  history_.push_back(Event{rv, t.StorageKey(), ns, std::move(type), obj, std::move(prev)});
  while (history_.size() > history_limit_) {
    // Remembers the newest number that was dropped. After event 7 goes, a watch at 7 can still
    // continue with 8, but one at 6 has missed something and is told that its version expired.
    compacted_rv_ = history_.front().rv;
    history_.pop_front();
  }
  cv_.notify_all();
}

Result Cluster::Create(const ResourceType& t, const std::string& ns, Json body, bool dry_run) {
  {
    std::lock_guard lock(mu_);
    // While a definition is being deleted its kind takes no new objects, as each would put off the
    // moment when the storage is empty and the definition can go.
    if (terminating_.contains(t.StorageKey())) {
      k::Status s = k::MethodNotAllowedStatus("create not allowed while custom resource definition is terminating");
      s.details = k::StatusDetails{.group = t.group, .kind = t.plural};
      return Fail(s);
    }
  }
  if (!body.is_object()) return Fail(k::BadRequestStatus("the body of the request must be a JSON object"));
  if (auto av = body.value("apiVersion", ""); !av.empty() && av != t.GroupVersion()) {
    return Fail(k::BadRequestStatus(
        absl::StrCat("the API version in the data (", av, ") does not match the expected API version (", t.GroupVersion(), ")")));
  }
  if (auto kd = body.value("kind", ""); !kd.empty() && kd != t.kind) {
    return Fail(k::BadRequestStatus(absl::StrCat("the kind in the data (", kd, ") does not match the expected kind (", t.kind, ")")));
  }
  body = kubeclient::WithTypeMeta(body, t.kind, t.GroupVersion());
  Json& meta = Meta(body);
  std::string body_ns = MetaString(body, "namespace");
  if (t.namespaced) {
    if (!body_ns.empty() && !ns.empty() && body_ns != ns) {
      return Fail(k::BadRequestStatus("the namespace of the provided object does not match the namespace sent on the request"));
    }
    // The namespace of the request comes first and the body's fills in when the request has none.
    // If both are given they were found equal above.
    std::string use = ns.empty() ? body_ns : ns;
    if (use.empty()) return Fail(k::BadRequestStatus("an empty namespace may not be set during creation"));
    meta["namespace"] = use;
  } else {
    meta.erase("namespace");
  }
  // Held from the name search to the store, except during admission, so that a name found free
  // here is not taken by another request in between.
  std::unique_lock lock(mu_);
  std::string name = MetaString(body, "name");
  if (name.empty()) {
    std::string base = MetaString(body, "generateName");
    if (base.empty()) {
      return Fail(InvalidOne(t, "", "metadata.name", "FieldValueRequired", "Required value: name or generateName is required"));
    }
    // Draws again until the name is free in this namespace. An explicit name skips this and is
    // checked for a duplicate below.
    do {
      name = GenerateName(base);
    } while (StorageLocked(t).contains({MetaString(body, "namespace"), name}));
    meta["name"] = name;
  }
  // Runs after generation, so a name built from a bad generateName prefix is caught as well.
  if (auto causes = NameProblems(t, body); !causes.empty()) {
    return Fail(k::InvalidStatus(t.group, t.kind, name, std::move(causes)));
  }
  ObjectKey key{MetaString(body, "namespace"), name};
  auto& objects = StorageLocked(t);
  if (objects.contains(key)) return Fail(k::AlreadyExistsStatus(t.group, t.plural, name));
  meta["uid"] = NewUid();
  meta["creationTimestamp"] = NowText();
  // Deletion marks sent by the client are removed, or the new object would count as being deleted
  // from the start.
  meta.erase("deletionTimestamp");
  meta.erase("deletionGracePeriodSeconds");
  meta.erase("selfLink");
  if (t.tracks_generation) {
    meta["generation"] = 1;
  } else {
    meta.erase("generation");
  }
  if (t.has_status && t.return_deleted_object) body.erase("status");
  if (admission_) {
    // Copied and called with the lock released: the check receives the cluster and may call back
    // into it, and SetAdmission may replace admission_ meanwhile.
    AdmissionCheck check = admission_;
    AdmissionAttributes a{"CREATE", t, "", key.first, name, ForVersion(t, body), nullptr, dry_run};
    lock.unlock();
    if (auto refused = check(*this, a)) return *refused;
    lock.lock();
    // Another request may have created the same name during the check. The storage is looked up
    // anew instead of through objects, because ForgetDefinitionLocked may have erased it in the
    // meantime.
    if (StorageLocked(t).contains(key)) return Fail(k::AlreadyExistsStatus(t.group, t.plural, name));
  }
  // A dry run passes the same validation and admission as a real create, then stops before it
  // takes a resourceVersion, stores or records anything.
  if (dry_run) return Result{201, ForVersion(t, body)};
  meta["resourceVersion"] = std::to_string(NextRvLocked());
  StorageLocked(t)[key] = body;
  RecordLocked(t, key.first, "ADDED", body, nullptr);
  // A new definition has its kinds served at once. They go into types_ directly because Register
  // would take mu_ again.
  if (t.DefinesKinds()) {
    for (ResourceType& served : TypesOfCrd(body)) types_[served.group + "/" + served.version + "/" + served.plural] = std::move(served);
  }
  return Result{201, ForVersion(t, body)};
}

Result Cluster::Get(const ResourceType& t, const std::string& ns, const std::string& name) {
  std::lock_guard lock(mu_);
  const Json* found = FindLocked(t, KeyOf(t, ns, name));
  if (!found) return Fail(k::NotFoundStatus(t.group, t.plural, name));
  return Result{200, ForVersion(t, *found)};
}

Result Cluster::List(const ResourceType& t, const std::string& ns, const k::ListOptions& opts) {
  auto filter = MakeFilter(opts);
  if (!filter.ok()) return Fail(k::BadRequestStatus(std::string(filter.status().message())));
  std::lock_guard lock(mu_);
  Json items = Json::array();
  for (const auto& [key, obj] : StorageLocked(t)) {
    // An empty namespace on a namespaced type lists all namespaces.
    if (t.namespaced && !ns.empty() && key.first != ns) continue;
    if (!filter->Matches(obj)) continue;
    items.push_back(ForVersion(t, obj));
  }
  Json list = Json::object();
  list["kind"] = t.list_kind;
  list["apiVersion"] = t.GroupVersion();
  // The cluster's current version, read under the same lock as the items. A watch started from it
  // begins exactly after this list, with no change lost or repeated.
  list["metadata"] = Json{{"resourceVersion", std::to_string(rv_)}};
  list["items"] = std::move(items);
  return Result{200, std::move(list)};
}

// Expects mu_ held, and existing and key must be copies held by the caller: the stored object is
// erased or overwritten before they are recorded as the previous state.
Result Cluster::StoreUpdateLocked(const ResourceType& t, const ObjectKey& key, const Json& existing, Json updated,
                                  bool dry_run) {
  // Unchanged objects keep their resourceVersion and make no event.
  if (Same(StripRv(updated), StripRv(existing))) return Result{200, ForVersion(t, existing)};
  if (dry_run) return Result{200, ForVersion(t, updated)};
  Meta(updated)["resourceVersion"] = std::to_string(NextRvLocked());
  auto& objects = StorageLocked(t);
  // The last finalizer of an object being deleted has been removed, so this update becomes the
  // actual removal. Update and FinishDefinitionLocked both end a deletion this way.
  if (Deleting(updated) && Finalizers(updated).empty()) {
    objects.erase(key);
    // Recorded before RemovedLocked, which can take further version numbers for other objects. The
    // history must stay in rising order for the search in Watch.
    RecordLocked(t, key.first, "DELETED", updated, existing);
    RemovedLocked(t, updated);
    return Result{200, ForVersion(t, updated)};
  }
  objects[key] = updated;
  RecordLocked(t, key.first, "MODIFIED", updated, existing);
  return Result{200, ForVersion(t, updated)};
}

Result Cluster::Update(const ResourceType& t, const std::string& ns, const std::string& name, Json body, bool status,
                       bool dry_run) {
  if (!body.is_object()) return Fail(k::BadRequestStatus("the body of the request must be a JSON object"));
  const ObjectKey key = KeyOf(t, ns, name);
  for (;;) {
    std::unique_lock lock(mu_);
    const Json* found = FindLocked(t, key);
    if (!found) return Fail(k::NotFoundStatus(t.group, t.plural, name));
    // A copy, since the pointer into the storage is good only while the lock is held, and
    // admission releases it.
    const Json existing = *found;
    // The body is passed without being moved from, because another round of the loop needs it
    // again.
    auto prepared = PreparedUpdate(t, ns, name, existing, body, status);
    if (auto* failed = std::get_if<Result>(&prepared)) return *failed;
    Json updated = std::move(std::get<Json>(prepared));
    if (admission_) {
      AdmissionCheck check = admission_;
      AdmissionAttributes a{"UPDATE", t, status ? "status" : "", key.first, name, ForVersion(t, updated),
                            ForVersion(t, existing), dry_run};
      lock.unlock();
      if (auto refused = check(*this, a)) return *refused;
      lock.lock();
      // If the object has vanished, going round again ends in the not-found answer at the top of
      // the loop.
      found = FindLocked(t, key);
      // Written meanwhile: prepared again on the newer state, as the real
      // server retries (a stale resourceVersion then conflicts).
      if (!found || MetaString(*found, "resourceVersion") != MetaString(existing, "resourceVersion")) continue;
    }
    return StoreUpdateLocked(t, key, existing, std::move(updated), dry_run);
  }
}

Result Cluster::Patch(const ResourceType& t, const std::string& ns, const std::string& name, std::string_view content_type,
                      const std::string& body, bool status, bool dry_run) {
  // Cuts off parameters: "application/merge-patch+json; charset=utf-8" is compared as
  // "application/merge-patch+json". Without a semicolon the whole text is kept.
  std::string_view ct = content_type.substr(0, content_type.find(';'));
  // Where the type accepts a strategic merge patch, it is applied by the same ApplyMergePatch as a
  // plain one.
  bool merge = ct == k::kMergePatchType || (ct == k::kStrategicMergePatchType && t.strategic_merge);
  bool json_patch = ct == k::kJsonPatchType;
  if (!merge && !json_patch) {
    // Only what is served here: server-side apply is not.
    return Fail(k::UnsupportedMediaTypeStatus(absl::StrCat(
        "the body of the request was in an unknown format - accepted media types include: application/json-patch+json, "
        "application/merge-patch+json", t.strategic_merge ? ", application/strategic-merge-patch+json" : "")));
  }
  auto patch = k::ParseJson(body);
  if (!patch.ok()) return Fail(k::BadRequestStatus(absl::StrCat("error decoding patch: ", patch.status().message())));
  Json existing;
  {
    // The lock covers just the copying. The patch is worked out without it, and the
    // resourceVersion check in Update notices a write that came between.
    std::lock_guard lock(mu_);
    const Json* found = FindLocked(t, KeyOf(t, ns, name));
    if (!found) return Fail(k::NotFoundStatus(t.group, t.plural, name));
    existing = ForVersion(t, *found);
  }
  Json patched;
  if (merge) {
    if (!patch->is_object()) return Fail(k::BadRequestStatus("error decoding patch: a merge patch must be a JSON object"));
    patched = k::ApplyMergePatch(existing, *patch);
  } else {
    // A JSON patch throws when an operation fails, such as a "test" that does not match or a path
    // that does not exist. The exception becomes an error answer and nothing is stored.
    try {
      patched = existing.patch(*patch);
    } catch (const std::exception& e) {
      return Fail(InvalidOne(t, name, "", "FieldValueInvalid", absl::StrCat("the patch could not be applied: ", e.what())));
    }
  }
  // A patch that changes the resourceVersion makes it a precondition; else it
  // applies to the newest state.
  std::string want = MetaString(patched, "resourceVersion");
  std::string have = MetaString(existing, "resourceVersion");
  // With "7" stored, a patch that sets "5" is the client's own condition, and the conflict is
  // returned to it. A patch that leaves "7" alone has no condition, so a conflict just means that
  // another write got in first.
  bool precondition = !want.empty() && want != have;
  // A patch can remove the resourceVersion. Putting back the one that was read lets Update still
  // detect a write in between, instead of storing a result worked out from an old state.
  if (want.empty()) Meta(patched)["resourceVersion"] = have;
  Result r = Update(t, ns, name, std::move(patched), status, dry_run);
  if (r.code == 409 && !precondition) {
    // Someone wrote in between: apply to the newer state, as the server retries.
    return Patch(t, ns, name, content_type, body, status, dry_run);
  }
  return r;
}

Result Cluster::Delete(const ResourceType& t, const std::string& ns, const std::string& name, const k::DeleteOptions& opts,
                       bool dry_run) {
  std::lock_guard lock(mu_);
  return DeleteLocked(t, KeyOf(t, ns, name), opts, dry_run);
}

Result Cluster::DeleteLocked(const ResourceType& t, const ObjectKey& key, const k::DeleteOptions& opts, bool dry_run) {
  const std::string& name = key.second;
  const Json* found = FindLocked(t, key);
  if (!found) return Fail(k::NotFoundStatus(t.group, t.plural, name));
  // Copied because the stored object is erased or replaced below, while its old state is still
  // needed for the event and the answer.
  const Json existing = *found;
  // Checked before anything changes, so a client can avoid deleting an object that was recreated
  // under the same name (uid) or changed since it was read (resourceVersion).
  if (opts.preconditions) {
    if (opts.preconditions->uid && *opts.preconditions->uid != MetaString(existing, "uid")) {
      return Fail(k::ConflictStatus(t.group, t.plural, name,
                                    absl::StrCat("Precondition failed: UID in precondition: ", *opts.preconditions->uid,
                                                 ", UID in object meta: ", MetaString(existing, "uid"))));
    }
    if (opts.preconditions->resource_version &&
        *opts.preconditions->resource_version != MetaString(existing, "resourceVersion")) {
      return Fail(k::ConflictStatus(
          t.group, t.plural, name,
          absl::StrCat("Precondition failed: ResourceVersion in precondition: ", *opts.preconditions->resource_version,
                       ", ResourceVersion in object meta: ", MetaString(existing, "resourceVersion"))));
    }
  }
  // Only the first delete of a definition starts the cleanup; a repeated one is handled like that
  // of any other object.
  if (t.DefinesKinds() && !Deleting(existing)) return DeleteDefinitionLocked(t, key, existing, dry_run);
  if (!Finalizers(existing).empty()) {
    // A repeated delete returns the object as it is, without a new timestamp, version or event.
    if (Deleting(existing)) return Result{200, ForVersion(t, existing)};
    Json updated = existing;
    // With finalizers present the object is marked and kept, and watchers see MODIFIED. It goes
    // when an update removes the last finalizer. Marking also raises a tracked generation, for
    // example from 3 to 4.
    Json& meta = Meta(updated);
    meta["deletionTimestamp"] = NowText();
    meta["deletionGracePeriodSeconds"] = 0;
    if (t.tracks_generation) meta["generation"] = existing["metadata"].value("generation", 0) + 1;
    return StoreUpdateLocked(t, key, existing, std::move(updated), dry_run);
  }
  Json gone = existing;
  if (!dry_run) {
    // The deletion gets a version of its own, higher than the object's last one, so that a watch
    // already at that last version still receives the DELETED event.
    Meta(gone)["resourceVersion"] = std::to_string(NextRvLocked());
    StorageLocked(t).erase(key);
    RecordLocked(t, key.first, "DELETED", gone, existing);
    RemovedLocked(t, gone);
  }
  // Some types answer with the deleted object and others with a Status; DeleteCollection tells the
  // two apart by kind.
  if (t.return_deleted_object) return Result{200, ForVersion(t, gone)};
  k::StatusDetails d{.name = name, .group = t.group, .kind = t.plural, .uid = MetaString(existing, "uid")};
  return Result{200, Json(k::SuccessStatus(d))};
}

Result Cluster::DeleteDefinitionLocked(const ResourceType& t, const ObjectKey& key, const Json& existing, bool dry_run) {
  // As the real server does: the definition stays, marked, with the cleanup
  // finalizer, while its kind's objects are deleted as a client would delete
  // them (those with finalizers wait for them).
  Json marked = existing;
  Json& meta = Meta(marked);
  meta["deletionTimestamp"] = NowText();
  meta["deletionGracePeriodSeconds"] = 0;
  meta["finalizers"] = Json::array();
  for (const auto& f : Finalizers(existing)) meta["finalizers"].push_back(f);
  meta["finalizers"].push_back(kCrdCleanupFinalizer);
  if (!marked.contains("status") || !marked["status"].is_object()) marked["status"] = Json::object();
  Json conditions = Json::array();
  // Any earlier Terminating condition is left out, so that the one added below stands alone; the
  // other conditions are kept.
  for (const auto& c : marked["status"].value("conditions", Json::array())) {
    if (c.is_object() && c.value("type", "") != "Terminating") conditions.push_back(c);
  }
  conditions.push_back(Json{{"type", "Terminating"},
                            {"status", "True"},
                            {"lastTransitionTime", NowText()},
                            {"reason", "InstanceDeletionPending"},
                            {"message", "CustomResourceDefinition marked for deletion; CustomResource deletion will begin soon"}});
  marked["status"]["conditions"] = std::move(conditions);
  // The finalizer just added keeps this call from removing the definition, so it is stored as a
  // modification.
  Result r = StoreUpdateLocked(t, key, existing, std::move(marked), dry_run);
  if (dry_run) return r;
  const std::string storage = StorageKeyOfCrd(existing);
  // Set before any object is deleted, because each removal calls FinishDefinitionLocked, which
  // finds the waiting definition through this entry.
  terminating_[storage] = key.second;
  const auto kinds = TypesOfCrd(existing);
  if (!kinds.empty()) {
    // The keys are collected first because DeleteLocked erases from the map being walked. One
    // version of the kind is enough, since they share the storage.
    std::vector<ObjectKey> keys;
    for (const auto& [object_key, obj] : StorageLocked(kinds.front())) keys.push_back(object_key);
    for (const ObjectKey& object_key : keys) DeleteLocked(kinds.front(), object_key, {}, false);
  }
  // Needed for a kind that had no objects, as no removal then made this call. If the last removal
  // already finished the definition, a second call finds nothing to change.
  FinishDefinitionLocked(storage);
  // Shows the definition as marked, even if it has been removed by now.
  return r;
}

// To be called after an object has left the storage. A removed definition takes its kinds with it;
// any other object may have been the last one that a terminating definition waited for.
void Cluster::RemovedLocked(const ResourceType& t, const Json& gone) {
  if (t.DefinesKinds()) return ForgetDefinitionLocked(gone);
  FinishDefinitionLocked(t.StorageKey());
}

void Cluster::FinishDefinitionLocked(const std::string& storage) {
  auto it = terminating_.find(storage);
  if (it == terminating_.end()) return;
  // Objects with finalizers are still there. Their own removal comes back here through
  // RemovedLocked, so nothing has to poll.
  if (auto objects = storage_.find(storage); objects != storage_.end() && !objects->second.empty()) return;
  auto definitions = types_.find("apiextensions.k8s.io/v1/customresourcedefinitions");
  const ObjectKey key{"", it->second};
  const Json* found = definitions == types_.end() ? nullptr : FindLocked(definitions->second, key);
  // The definition has already gone, so just the leftover entry is dropped.
  if (!found) {
    terminating_.erase(it);
    return;
  }
  const Json existing = *found;
  Json cleaned = existing;
  Json kept = Json::array();
  // Other finalizers are kept. They hold the definition in place as modified, and its terminating_
  // entry stays too, so creates remain refused until the definition itself is removed.
  for (const auto& f : Finalizers(existing)) {
    if (f != kCrdCleanupFinalizer) kept.push_back(f);
  }
  Meta(cleaned)["finalizers"] = std::move(kept);
  // Without other finalizers the definition goes now, and forgets its kinds.
  StoreUpdateLocked(definitions->second, key, existing, std::move(cleaned), false);
}

void Cluster::ForgetDefinitionLocked(const Json& crd) {
  const std::string storage = StorageKeyOfCrd(crd);
  terminating_.erase(storage);
  const auto kinds = TypesOfCrd(crd);
  if (auto objects = storage_.find(storage); objects != storage_.end()) {
    // Left only when the cleanup finalizer was taken off by hand: they go
    // with their kind.
    if (!kinds.empty()) {
      for (const auto& [key, obj] : objects->second) {
        Json gone = obj;
        // Each object gets its own version and DELETED event, so watches on the kind learn of the
        // removal.
        Meta(gone)["resourceVersion"] = std::to_string(NextRvLocked());
        RecordLocked(kinds.front(), key.first, "DELETED", gone, obj);
      }
    }
    storage_.erase(objects);
  }
  // Removes every entry that shares this storage, and so all versions of the kind together.
  std::erase_if(types_, [&](const auto& entry) { return entry.second.StorageKey() == storage; });
}

Result Cluster::DeleteCollection(const ResourceType& t, const std::string& ns, const k::ListOptions& list_opts,
                                 const k::DeleteOptions& opts) {
  Result listed = List(t, ns, list_opts);
  if (listed.code != 200) return listed;
  Json items = Json::array();
  for (const auto& item : listed.body["items"]) {
    // Each delete takes the lock anew, so the collection is not removed as one step. An object
    // that vanished since the listing gives a not-found result, which is left out without stopping
    // the rest.
    Result r = Delete(t, MetaString(item, "namespace"), MetaString(item, "name"), opts);
    if (r.code == 200 && r.body.value("kind", "") != "Status") items.push_back(r.body);
  }
  if (!t.return_deleted_object) return Result{200, Json(k::SuccessStatus())};
  Json list = Json::object();
  list["kind"] = t.list_kind;
  list["apiVersion"] = t.GroupVersion();
  list["metadata"] = Json{{"resourceVersion", std::to_string(ResourceVersion())}};
  list["items"] = std::move(items);
  return Result{200, std::move(list)};
}

void Cluster::Watch(const ResourceType& t, const std::string& ns, const k::ListOptions& opts,
                    utils::httpserver::ResponseWriter& w, std::function<Json(const Json&)> present) {
  auto filter = MakeFilter(opts);
  if (!filter.ok()) {
    Json s = k::BadRequestStatus(std::string(filter.status().message()));
    w.SetStatus(400);
    w.SetHeader("Content-Type", "application/json");
    w.Write(k::DumpJson(s));
    return;
  }
  w.SetStatus(200);
  w.SetHeader("Content-Type", "application/json");
  w.SetHeader("Cache-Control", "no-cache, private");
  // One JSON object per line, the framing of a Kubernetes watch stream. A false result is taken to
  // mean that the client is gone.
  auto send = [&](std::string_view type, const Json& obj) {
    Json ev = Json::object();
    ev["type"] = std::string(type);
    ev["object"] = obj;
    return w.Write(k::DumpJson(ev) + "\n");
  };
  auto end_with_expired = [&](uint64_t asked, uint64_t oldest) {
    send("ERROR", Json(k::ResourceExpiredStatus(absl::StrCat("too old resource version: ", asked, " (", oldest, ")"))));
    w.Flush();
  };
  const auto began = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Both branches set the deadline, which lets the loop read it unchecked. A missing, zero or
  // negative timeout gives 30 minutes.
  if (opts.timeout_seconds && *opts.timeout_seconds > 0) deadline = began + std::chrono::seconds(*opts.timeout_seconds);
  else deadline = began + std::chrono::minutes(30);

  std::unique_lock lock(mu_);
  if (stopping_) return;
  // Both counters are remembered now and compared later: a change means that DropWatches or
  // EndWatches was called after this watch began.
  const uint64_t epoch = watch_epoch_;
  const uint64_t end_epoch = end_epoch_;
  const std::string storage = t.StorageKey();
  uint64_t cursor = 0;
  std::vector<Json> initial;
  // Without a version, or with "0", the watch first reports the current objects as ADDED. Any
  // other number resumes after that version and sends no initial state.
  if (opts.resource_version.empty() || opts.resource_version == "0") {
    for (const auto& [key, obj] : StorageLocked(t)) {
      if (t.namespaced && !ns.empty() && key.first != ns) continue;
      if (filter->Matches(obj)) initial.push_back(ForVersion(t, obj));
    }
    // Read under the same lock as the objects above, so the first change after this snapshot is
    // the next event sent.
    cursor = rv_;
  } else if (!absl::SimpleAtoi(opts.resource_version, &cursor)) {
    lock.unlock();
    Json s = k::BadRequestStatus(absl::StrCat("invalid resource version: ", opts.resource_version));
    w.SetStatus(400);
    w.Write(k::DumpJson(s));
    return;
  } else if (cursor < compacted_rv_) {
    // With versions up to 7 dropped, a watch from 6 gets "too old resource version: 6 (8)", while
    // one from 7 goes on. The client has to list again.
    uint64_t oldest = compacted_rv_ + 1;
    lock.unlock();
    end_with_expired(cursor, oldest);
    return;
  }
  ++active_watches_;
  lock.unlock();
  // Counts the watch out on every return below and wakes Stop, which waits for zero. The
  // destructor locks mu_, so each of those returns must release the lock first.
  struct Leave {
    Cluster* c;
    ~Leave() {
      std::lock_guard l(c->mu_);
      --c->active_watches_;
      c->cv_.notify_all();
    }
  } leave{this};

  auto send_object = [&](std::string_view type, const Json& obj) { return send(type, present ? present(obj) : obj); };
  // Sent without the lock, so a slow client does not hold up other requests.
  for (const auto& obj : initial) send_object("ADDED", obj);
  if (!w.Flush()) return;
  auto next_bookmark = std::chrono::steady_clock::now() + bookmark_interval_;

  std::vector<std::pair<std::string, Json>> batch;
  for (;;) {
    batch.clear();
    bool bookmark = false;
    lock.lock();
    for (;;) {
      if (stopping_) {
        lock.unlock();
        return;
      }
      if (watch_epoch_ != epoch) {
        lock.unlock();
        w.Abort();
        return;
      }
      if (end_epoch_ != end_epoch) {
        lock.unlock();
        return;
      }
      // Checked on each round, because the history can be trimmed past this watch while it is busy
      // sending.
      if (cursor < compacted_rv_) {
        uint64_t asked = cursor, oldest = compacted_rv_ + 1;
        lock.unlock();
        end_with_expired(asked, oldest);
        return;
      }
      // Finds the first event newer than the cursor, which works because the history is in rising
      // order. With events 5, 7 and 9 and a cursor of 7, it starts at 9.
      auto from = std::upper_bound(history_.begin(), history_.end(), cursor,
                                   [](uint64_t rv, const Event& e) { return rv < e.rv; });
      for (auto it = from; it != history_.end(); ++it) {
        // Moves on for events of other types and namespaces too. Otherwise a watch on a quiet type
        // would fall behind the trimmed history and expire without having missed anything.
        cursor = it->rv;
        if (it->storage != storage) continue;
        if (t.namespaced && !ns.empty() && it->ns != ns) continue;
        // The event type is relative to the selector. With app=web, relabelling an object from
        // app=db to app=web is sent as ADDED and the reverse as DELETED, though both are stored as
        // MODIFIED. An object that matches neither before nor after is not sent.
        bool now = filter->Matches(it->object);
        bool before = !it->prev.is_null() && filter->Matches(it->prev);
        if (it->type == "DELETED") {
          if (before || now) batch.emplace_back("DELETED", ForVersion(t, it->object));
        } else if (now && before) {
          batch.emplace_back("MODIFIED", ForVersion(t, it->object));
        } else if (now) {
          batch.emplace_back("ADDED", ForVersion(t, it->object));
        } else if (before) {
          batch.emplace_back("DELETED", ForVersion(t, it->object));
        }
      }
      // Waiting events go out before the deadline or a bookmark is looked at.
      if (!batch.empty()) break;
      auto now = std::chrono::steady_clock::now();
      if (now >= *deadline) {
        lock.unlock();
        return;  // the server's timeout: a clean end
      }
      if (opts.allow_watch_bookmarks && now >= next_bookmark) {
        bookmark = true;
        break;
      }
      // Wake now and then to notice a client that left.
      auto wake = std::min({*deadline, next_bookmark, now + std::chrono::milliseconds(500)});
      // May also wake early or for a change of another type; the loop then repeats all its checks
      // and waits again.
      cv_.wait_until(lock, wake);
      if (std::chrono::steady_clock::now() >= wake) {
        // The connection is checked without the lock, so the state may change meanwhile. The next
        // round starts from the top and sees it.
        lock.unlock();
        bool gone = w.PeerClosed();
        lock.lock();
        if (gone) {
          lock.unlock();
          return;
        }
      }
    }
    lock.unlock();
    for (const auto& [type, obj] : batch) {
      if (!send_object(type, obj)) return;
    }
    if (bookmark) {
      Json b = Json::object();
      b["kind"] = t.kind;
      b["apiVersion"] = t.GroupVersion();
      // Carries the cursor, which may be past the last event sent, so a client can resume from
      // here without its version expiring so soon. It goes through send, not send_object, because
      // present is meant for objects.
      b["metadata"] = Json{{"resourceVersion", std::to_string(cursor)}};
      if (!send("BOOKMARK", b)) return;
      next_bookmark = std::chrono::steady_clock::now() + bookmark_interval_;
    }
    if (!w.Flush()) return;
  }
}

void Cluster::CompactHistory() {
  std::lock_guard lock(mu_);
  history_.clear();
  // A watch that has reached the current version carries on; one that is behind gets the expired
  // error when it wakes.
  compacted_rv_ = rv_;
  cv_.notify_all();
}

void Cluster::SetHistoryLimit(size_t events) {
  std::lock_guard lock(mu_);
  // At least one event is kept. With a limit of zero RecordLocked would drop each event at once,
  // and every waiting watch would expire instead of receiving it. A lower limit takes effect at
  // the next recorded event.
  history_limit_ = std::max<size_t>(1, events);
}

void Cluster::DropWatches() {
  std::lock_guard lock(mu_);
  // Running watches abort their connection, as in a network failure, while watches started later
  // are not affected.
  ++watch_epoch_;
  cv_.notify_all();
}

void Cluster::EndWatches() {
  std::lock_guard lock(mu_);
  // Running watches return normally, so the client sees the stream end as it does after a timeout.
  ++end_epoch_;
  cv_.notify_all();
}

void Cluster::SetBookmarkInterval(std::chrono::milliseconds interval) {
  std::lock_guard lock(mu_);
  bookmark_interval_ = interval;
}

int Cluster::ActiveWatches() const {
  std::lock_guard lock(mu_);
  return active_watches_;
}

void Cluster::Stop() {
  std::unique_lock lock(mu_);
  // Never reset, so a watch started later returns at once.
  stopping_ = true;
  cv_.notify_all();
  // The wait releases mu_, which the leaving watches need in order to count themselves out. It
  // gives up after five seconds, so a watch stuck in a write cannot block this for good.
  cv_.wait_for(lock, std::chrono::seconds(5), [&] { return active_watches_ == 0; });
}

}  // namespace vorn::sandbox::kube
