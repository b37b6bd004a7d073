/*
 * Answers quarn's custom-resource calls from an in-memory map, looks up edge units in a second
 * map, and builds the contexts that calls are made with. An object enters through Put or a create,
 * gets the next creation number, and is then found by get, list and delete under the same key. The
 * four RPC methods also log what they were asked, so a test can check the calls as well as the
 * resulting objects. One mutex guards the objects, the counter and the log; the edge units have no
 * lock.
 */
#include "pkg/portune/biz/nodetask/testing/fake_member_cluster.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "pkg/domainobj/keys/caller.h"
#include "pkg/kubeclient/machinery/json.h"

namespace vorn::portune::biz::nodetask::testing {
namespace {

// With an empty name this is the prefix that lists search by. Its trailing slash matters:
// "c1/jobs/" does not match a key under "c1/jobs2/".
std::string KeyOf(const std::string& cluster, const std::string& resource, const std::string& name) {
  return absl::StrCat(cluster, "/", resource, "/", name);
}

}  // namespace

// Takes the non-recursive mutex itself, so it must be called before the caller locks; the RPC
// methods keep that order.
void FakeClusterObjects::Record(Call call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

void FakeClusterObjects::Put(const std::string& cluster, const std::string& resource, const std::string& name,
                             std::string json) {
  std::lock_guard lock(mu_);
  // Putting an existing key replaces its text and gives it a new number, which moves it to the
  // front of lists. Put leaves no entry in the call log.
  objects_[KeyOf(cluster, resource, name)] = {++created_, std::move(json)};
}

bool FakeClusterObjects::Has(const std::string& cluster, const std::string& resource, const std::string& name) const {
  std::lock_guard lock(mu_);
  return objects_.contains(KeyOf(cluster, resource, name));
}

std::vector<FakeClusterObjects::Call> FakeClusterObjects::Calls() const {
  std::lock_guard lock(mu_);
  // A copy made under the lock, so later calls do not change what the test holds.
  return calls_;
}

absl::Status FakeClusterObjects::CreateClusterCustomResource(utils::grpc::ClientCall*,
                                                             const apiext::CreateClusterCustomResourceRequest& req,
                                                             apiext::CreateClusterCustomResourceResponse* resp) {
  auto body = kubeclient::ParseJson(req.data());
  if (!body.ok() || !body->is_object()) return absl::Status(absl::StatusCode::kInvalidArgument, "bad object");
  const std::string name = (*body)["metadata"].value("name", "");
  // Logged before the kind and duplicate checks, so refused creates show up too, with the text as
  // sent; a body that is no JSON object is turned away earlier and leaves no entry.
  Record({"CreateClusterCustomResource", req.cluster(), req.resource(), name, req.data()});
  if (req.group() != "operations.kubeedge.io" || req.version() != "v1alpha1") {
    return absl::Status(absl::StatusCode::kNotFound, "no such kind");
  }
  const std::string key = KeyOf(req.cluster(), req.resource(), name);
  (*body)["metadata"]["uid"] = "uid-" + name;
  (*body)["metadata"]["creationTimestamp"] = "2026-01-02T08:00:00Z";
  // The check and the insert share one lock, so of two overlapping creates of a name exactly one
  // succeeds.
  std::lock_guard lock(mu_);
  if (objects_.contains(key)) {
    return absl::Status(absl::StatusCode::kAlreadyExists,
                        absl::StrCat(req.resource(), " \"", name, "\" already exists"));
  }
  // The stored and answered text is the parsed body written out again with the uid and creation
  // time added, not the request's own text.
  objects_[key] = {++created_, body->dump()};
  resp->set_data(objects_[key].json);
  return absl::OkStatus();
}

absl::Status FakeClusterObjects::GetClusterCustomResourceJSON(utils::grpc::ClientCall*,
                                                              const apiext::GetClusterCustomResourceJSONRequest& req,
                                                              apiext::GetClusterCustomResourceJSONResponse* resp) {
  Record({"GetClusterCustomResourceJSON", req.cluster(), req.resource(), req.name(), ""});
  std::lock_guard lock(mu_);
  auto it = objects_.find(KeyOf(req.cluster(), req.resource(), req.name()));
  if (it == objects_.end()) {
    return absl::Status(absl::StatusCode::kNotFound, absl::StrCat(req.resource(), " \"", req.name(), "\" not found"));
  }
  resp->set_data(it->second.json);
  return absl::OkStatus();
}

absl::Status FakeClusterObjects::ListClusterCustomResources(utils::grpc::ClientCall*,
                                                            const apiext::ListClusterCustomResourcesRequest& req,
                                                            apiext::ListClusterCustomResourcesResponse* resp) {
  Record({"ListClusterCustomResources", req.cluster(), req.resource(), "", ""});
  // Points into map entries instead of copying them; this holds because the lock taken next is
  // kept until the method returns.
  std::vector<const Stored*> found;
  std::lock_guard lock(mu_);
  const std::string prefix = KeyOf(req.cluster(), req.resource(), "");
  for (const auto& [key, stored] : objects_) {
    if (key.starts_with(prefix)) found.push_back(&stored);
  }
  // Creation numbers are unique, so there are no ties and the order is fully determined.
  std::sort(found.begin(), found.end(), [](const Stored* a, const Stored* b) { return a->order > b->order; });
  const int64_t total = static_cast<int64_t>(found.size());
  int64_t size = req.page_size();
  int64_t begin = 0;
  // With 25 objects, page 3 of size 10 begins at 20 and ends at 25. Page 4 begins at 30, past the
  // end, so the loop adds nothing while the total still says 25.
  if (req.page() > 0) {
    if (size == 0) size = 10;
    begin = (req.page() - 1) * size;
  }
  const int64_t end = size == 0 ? total : std::min(total, begin + size);
  for (int64_t i = begin; i < end; ++i) resp->add_items()->set_data(found[i]->json);
  auto& page = *resp->mutable_pagination();
  page.set_total(static_cast<int32_t>(total));
  page.set_page(req.page());
  // Echoes the size asked for, so a request for page 1 with size 0 is answered with 0 although 10
  // was used.
  page.set_page_size(req.page_size());
  // Rounds up: 25 objects at size 10 give (25 + 9) / 10 = 3 pages. No objects give 0 pages, and an
  // unlimited list counts as 1.
  page.set_pages(size > 0 ? static_cast<int32_t>((total + size - 1) / size) : 1);
  return absl::OkStatus();
}

absl::Status FakeClusterObjects::DeleteClusterCustomResource(utils::grpc::ClientCall*,
                                                             const apiext::DeleteClusterCustomResourceRequest& req,
                                                             google::protobuf::Empty*) {
  Record({"DeleteClusterCustomResource", req.cluster(), req.resource(), req.name(), ""});
  // The lock is not held here, so the hook may wait for another delete or call Has without
  // deadlocking. The hook itself is read unlocked: set it before calls start.
  if (before_delete) before_delete(req.name());
  std::lock_guard lock(mu_);
  // The count from erase is both check and removal, so when deletes of one name overlap, one
  // succeeds and the others get NotFound.
  if (objects_.erase(KeyOf(req.cluster(), req.resource(), req.name())) == 0) {
    return absl::Status(absl::StatusCode::kNotFound, absl::StrCat(req.resource(), " \"", req.name(), "\" not found"));
  }
  return absl::OkStatus();
}

// Adding a name again replaces its unit. Add every unit before concurrent calls begin, since Get
// reads the map without a lock.
void FakeEdgeUnits::Add(const std::string& name, const std::string& cluster) {
  auto unit = std::make_shared<integration::kube::EdgeUnit>();
  unit->metadata.name = name;
  unit->spec.cluster_ref = cluster;
  units_[name] = std::move(unit);
}

absl::StatusOr<std::shared_ptr<const integration::kube::EdgeUnit>> FakeEdgeUnits::Get(const std::string& name) const {
  auto it = units_.find(name);
  // An unknown unit is an OK result holding a null pointer, not an error, so callers must test the
  // pointer as well as the status.
  if (it == units_.end()) return std::shared_ptr<const integration::kube::EdgeUnit>();
  return it->second;
}

// Admin and platform role keep their defaults, so the workspace ids are what sets one such caller
// apart from another. Each call of this function makes a fresh audit record.
domainobj::keys::CallContext UserCall(std::vector<int64_t> workspace_ids) {
  domainobj::keys::CallContext ctx;
  ctx.identity = std::make_shared<const ::vorn::domainobj::keys::CallIdentity>(std::make_shared<domainobj::keys::Caller>(
      domainobj::keys::Caller{.authorization = "Bearer user", .workspace_ids = std::move(workspace_ids)}));
  ctx.override_audit = std::make_shared<domainobj::keys::OverrideAuditContext>();
  return ctx;
}

// Names no workspaces: whatever this caller may reach has to come from the two role flags.
domainobj::keys::CallContext AdminCall() {
  domainobj::keys::CallContext ctx;
  ctx.identity = std::make_shared<const ::vorn::domainobj::keys::CallIdentity>(std::make_shared<domainobj::keys::Caller>(
      domainobj::keys::Caller{.authorization = "Bearer admin", .admin = true, .platform_role = true}));
  ctx.override_audit = std::make_shared<domainobj::keys::OverrideAuditContext>();
  return ctx;
}

}  // namespace vorn::portune::biz::nodetask::testing
