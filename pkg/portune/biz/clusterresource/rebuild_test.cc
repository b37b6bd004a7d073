// Every workspace-scoped request these services forward rebuilds into the
// container-management service's request of the same name: no field of the
// product's request but its workspace is left behind, and no field clashes
// in kind.
#include <gtest/gtest.h>

#include <string>

#include "google/protobuf/descriptor.h"
#include "pkg/portune/biz/clusterresource/quarn_forward.h"
#include "pkg/portune/service/core/v1alpha1/resources/resource_messages.h"
#include "pkg/portune/service/core/v1alpha2/resources/resource_messages.h"

namespace vorn::portune::biz::clusterresource {
namespace {

namespace pb = google::protobuf;
using V1 = service::core::v1alpha1::ResourceMessages;
using V2 = service::core::v1alpha2::ResourceMessages;

// Sets every field to a value other than its default, one level deep.
void FillEvery(pb::Message& m, int depth = 0) {
  // Going through reflection means a field added to a product request is filled, and then checked,
  // without an edit here.
  const pb::Reflection* r = m.GetReflection();
  const pb::Descriptor* d = m.GetDescriptor();
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    // Maps are handled before the switch because reflection presents a map as a repeated message
    // of key and value entries. One entry is added and both its halves are filled, so a map of
    // strings becomes {"x": "x"}, whatever the depth.
    if (f->is_map()) {
      pb::Message* entry = r->AddMessage(&m, f);
      FillEvery(*entry, depth + 1);
      continue;
    }
    switch (f->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_STRING:
        // A repeated field gets exactly one element, the count ExpectRebuilds looks for
        // afterwards.
        f->is_repeated() ? r->AddString(&m, f, "x") : r->SetString(&m, f, "x");
        break;
      case pb::FieldDescriptor::CPPTYPE_INT32:
        f->is_repeated() ? r->AddInt32(&m, f, 3) : r->SetInt32(&m, f, 3);
        break;
      case pb::FieldDescriptor::CPPTYPE_INT64:
        f->is_repeated() ? r->AddInt64(&m, f, 3) : r->SetInt64(&m, f, 3);
        break;
      case pb::FieldDescriptor::CPPTYPE_DOUBLE:
        f->is_repeated() ? r->AddDouble(&m, f, 1.5) : r->SetDouble(&m, f, 1.5);
        break;
      case pb::FieldDescriptor::CPPTYPE_BOOL:
        f->is_repeated() ? r->AddBool(&m, f, true) : r->SetBool(&m, f, true);
        break;
      case pb::FieldDescriptor::CPPTYPE_ENUM: {
        // The last declared value is taken because the first one in a proto3 enum is 0, the
        // default, which HasField would report as unset for a field without explicit presence.
        const int number = f->enum_type()->value(f->enum_type()->value_count() - 1)->number();
        f->is_repeated() ? r->AddEnumValue(&m, f, number) : r->SetEnumValue(&m, f, number);
        break;
      }
      case pb::FieldDescriptor::CPPTYPE_MESSAGE:
        // Starting from depth 0, messages are filled at depths 1 and 2, and a singular message
        // field met at depth 2 stays unset. The bound also ends the descent for a message type
        // that contains itself.
        if (depth < 2) FillEvery(f->is_repeated() ? *r->AddMessage(&m, f) : *r->MutableMessage(&m, f), depth + 1);
        break;
      default:
        // Unsigned integers and float end up here. Failing loudly matters for nested fields, which
        // ExpectRebuilds does not inspect one by one.
        ADD_FAILURE() << "no filler for " << f->full_name();
    }
  }
}

// Checks that each top-level field arrives, not that its value is equal: presence is enough, since
// the filler leaves no listed kind of scalar at its default.
template <class Product, class Quarn>
void ExpectRebuilds() {
  Product product;
  FillEvery(product);
  auto quarn = Rebuild<Quarn>(product);
  // A failed ASSERT returns from this function only, so the remaining pairs are still tried.
  ASSERT_TRUE(quarn.ok()) << Product::descriptor()->full_name() << ": " << quarn.status();
  for (int i = 0; i < Product::descriptor()->field_count(); ++i) {
    const pb::FieldDescriptor* f = Product::descriptor()->field(i);
    // The workspace is the one field allowed to have no counterpart; any other product field
    // without one of the same name fails below.
    if (f->name() == "workspaceId") continue;
    const pb::FieldDescriptor* target = Quarn::descriptor()->FindFieldByName(f->name());
    ASSERT_NE(target, nullptr) << f->full_name() << " has no place in " << Quarn::descriptor()->full_name();
    // HasField may not be called on repeated fields, maps included, so those are checked by their
    // size.
    if (target->is_repeated()) {
      EXPECT_EQ(quarn->GetReflection()->FieldSize(*quarn, target), 1) << f->full_name();
    } else {
      EXPECT_TRUE(quarn->GetReflection()->HasField(*quarn, target)) << f->full_name();
    }
  }
}

// An empty type that only carries the list of pairs, letting ExpectAll deduce them from its
// argument.
template <class... Pair>
struct Pairs {};
template <class P, class Q>
struct Pair {
  using Product = P;
  using Quarn = Q;
};

// The fold over the comma operator runs the check once per pair, from left to right.
template <class... Ps>
void ExpectAll(Pairs<Ps...>) {
  (ExpectRebuilds<typename Ps::Product, typename Ps::Quarn>(), ...);
}

// The product's message stands on the left and the client's on the right. The list is kept by
// hand: a newly forwarded request is covered only once its pair is added.
TEST(RebuildTest, EveryWorkspaceScopedRequestRebuildsWhole) {
  ExpectAll(Pairs<Pair<V2::ConfigMaps::ListClusterRequest, V1::ConfigMaps::ListClusterRequest>,
                  Pair<V2::ConfigMaps::ListRequest, V1::ConfigMaps::ListRequest>,
                  Pair<V2::ConfigMaps::GetRequest, V1::ConfigMaps::GetRequest>,
                  Pair<V2::ConfigMaps::DeleteRequest, V1::ConfigMaps::DeleteRequest>,
                  Pair<V2::Secrets::ListClusterRequest, V1::Secrets::ListClusterRequest>,
                  Pair<V2::Secrets::ListRequest, V1::Secrets::ListRequest>,
                  Pair<V2::Secrets::GetRequest, V1::Secrets::GetRequest>,
                  Pair<V2::Secrets::DeleteRequest, V1::Secrets::DeleteRequest>,
                  Pair<V2::ListClusterServicesRequest, V1::ListClusterServicesRequest>,
                  Pair<V2::ListServicesRequest, V1::ListServicesRequest>,
                  Pair<V2::GetServiceRequest, V1::GetServiceRequest>,
                  Pair<V2::GetServiceJSONRequest, V1::GetServiceJSONRequest>,
                  Pair<V2::CreateServiceRequest, V1::CreateServiceRequest>,
                  Pair<V2::UpdateServiceRequest, V1::UpdateServiceRequest>,
                  Pair<V2::PatchServiceRequest, V1::PatchServiceRequest>,
                  Pair<V2::DeleteServiceRequest, V1::DeleteServiceRequest>,
                  Pair<V2::ListPodsRequest, V1::ListPodsRequest>, Pair<V2::GetPodRequest, V1::GetPodRequest>,
                  Pair<V2::DeletePodRequest, V1::DeletePodRequest>, Pair<V2::ListEventsRequest, V1::ListEventsRequest>,
                  Pair<V2::PublicMetricRangeRequest, V1::PublicMetricRangeRequest>,
                  Pair<V2::ListHelmReposRequest, V1::ListHelmReposRequest>,
                  Pair<V2::ListGPUSettingRequest, V1::ListGPUSettingRequest>>{});
}

}  // namespace
}  // namespace vorn::portune::biz::clusterresource
