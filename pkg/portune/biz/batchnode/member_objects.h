// The batch kinds kept in a member cluster, reached through the
// container-management service's custom-resource calls. Failures keep that
// service's code behind the caller's texts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "common/v1alpha1/page.pb.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/quarn/custom_resource_calls.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"

namespace vorn::portune::biz::batchnode {

using ApiextensionsClient = ::quarn::io::api::v1alpha1::ApiextensionsClient;

// The texts a failed call is reported under ("create batch node failed").
struct MemberObjectTexts {
  std::string list, get, create, update, remove;
};

struct ListedObjects {
  std::vector<std::string> data;  // each item's JSON text, in quarn's order
  ::vorn::io::api::common::v1alpha1::Pagination pagination;  // copied as quarn sent it
};

// One cluster-scoped kind of the batch group in one member cluster.
class MemberObjects {
 public:
  MemberObjects(std::shared_ptr<ApiextensionsClient> ext, std::string cluster, const std::string& resource,
                const MemberObjectTexts& texts);

  // Newest first, with each object's JSON; page and page size passed as given.
  absl::StatusOr<ListedObjects> List(const domainobj::keys::CallContext& ctx, int32_t page, int32_t page_size,
                                     const std::string& name) const;
  absl::StatusOr<std::string> Get(const domainobj::keys::CallContext& ctx, const std::string& name) const;
  absl::StatusOr<std::string> Create(const domainobj::keys::CallContext& ctx, const std::string& data) const;
  absl::StatusOr<std::string> Update(const domainobj::keys::CallContext& ctx, const std::string& name,
                                     const std::string& data) const;
  absl::Status Delete(const domainobj::keys::CallContext& ctx, const std::string& name) const;

 private:
  integration::quarn::CustomResourceCalls calls_;
  std::string cluster_;
  const MemberObjectTexts& texts_;
};

}  // namespace vorn::portune::biz::batchnode
